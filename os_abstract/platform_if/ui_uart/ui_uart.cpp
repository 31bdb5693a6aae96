// The debug shell: line buffer, word and number parsing, the command table and its handlers.
// Everything it says goes to standard output, texts exactly as the bench console expects them.
#include "ui_uart.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "isp_hw_if.h"
#include "log.h"

// The buffer's words follow its line data in the order the console code has always used.
static_assert(offsetof(ui_cmd_buf_t, count) == UI_CMD_BUF_LEN + 2 && offsetof(ui_cmd_buf_t, fresh) == UI_CMD_BUF_LEN + 18);

// The parser behind cmd_scanf works on gCmdBuf, while CmdBuf2Pop drains gCmdBuf2. Both are reached
// through the pointers below, which stay null until ui_uart_init sets them.
ui_cmd_buf_t gCmdBuf;
ui_cmd_buf_t gCmdBuf2;
ui_cmd_buf_t *gpCmdBuf = nullptr;
ui_cmd_buf_t *gpCmdBuf2 = nullptr;
// Zero until ui_uart_init, so before that call RunCmd finds no command and the sort and help loops
// have no rows.
s32 gnCmdsTotal = 0;
// The three sorted lists hold pointers into gpCmdList, not copies, so a row has the same address
// in each of them.
const ui_cmd_t *gppCmdList_SortByName[UI_CMD_NUM];
const ui_cmd_t *gppCmdList_SortByFunc[UI_CMD_NUM];
const ui_cmd_t *gppCmdList_SortById[UI_CMD_NUM];
const char *gppCmdList_FuncGrp[UI_CMD_NUM];
s32 gTotalFuncGrp = 0;
ui_cmd_history_t gHisCmdList;
u32 gUARTRegBase = 0;

// Each row gives name, brief, syntax, function group, owner ID and handler. The row count must
// equal UI_CMD_NUM: a missing row would be zero-filled, and the string calls on its null name
// would fail. RunCmd takes the first row whose name matches, so names must be unique.
const ui_cmd_t gpCmdList[UI_CMD_NUM] = {
    {"iicra16d8", "Read a byte from specified i2c slave and address(16-bit)",
     "iicra16d8 <slaveId> <addr> [ch]\n   <slaveId>: 8-bit i2c slave address\n   <addr>:    16-bit register "
     "address for read\n   [ch]:      Which sensor input channel, 0/1",
     "system", 0, iicra16d8_cmd},
    {"iicwa16d8", "Write by I2C bus to specified slave,address(16-bit) and data",
     "iicwa16d8 <slaveId> <addr> <wdat> [ch]\n   <slaveId>: 8-bit i2c slave address\n   <addr>:    16-bit "
     "register address for write\n   <wdat>:    Data to write\n   [ch]:      Which sensor input channel, 0/1",
     "system", 0, iicwa16d8_cmd},
    {"iicra16d16", "Read a byte from specified i2c slave and address(16-bit)",
     "iicra16d16 <slaveId> <addr> [ch]\n   <slaveId>: 8-bit i2c slave address\n   <addr>:    16-bit register "
     "address for read\n   [ch]:      Which sensor input channel, 0/1",
     "system", 0, iicra16d16_cmd},
    {"iicwa16d16", "Write by I2C bus to specified slave,address(16-bit) and data",
     "iicwa16d16 <slaveId> <addr> <wdat> [ch]\n   <slaveId>: 8-bit i2c slave address\n   <addr>:    16-bit "
     "register address for write\n   <wdat>:    Data to write\n   [ch]:      Which sensor input channel, 0/1",
     "system", 0, iicwa16d16_cmd},
    {"st", "Set reg field and debug cmd", "st <Field>\n    \n  <Value>", "system", 0, set_reg_dbg_cmd},
    {"r", "Read a 32-bit data out from the specified address", "r <Addr>\n   \n  <Addr>: Register or memory address.",
     "system", 0, rd_reg32_cmd},
    {"w", "Write a 32-bit data to the specified address",
     "w <Addr> <Data>\n   \n  <Addr>: Register or memory address.   \n  <Data>: Write data.", "system", 0,
     wr_reg32_cmd},
    {"h", "Query command syntax",
     "h [-f <FuncGrp>] [-u <OwnerId>] [[*]CmdName[*]]\n   \n  [-f <FuncGrp>]:  To specify function group, then "
     "only   \n                   the related commands will be displayed.   \n  [-u <OwnerId>]:  To specify the "
     "owner ID, then only the commands   \n                   created by the owner will be displayed.   \n  "
     "[[*]CmdName[*]]: Command name, '*' can be used.",
     "system", 0, help_cmd},
};

namespace {

// Both ends are inside the refused window, for reads and writes alike. Writes are also refused up
// to k_writeLowLast, so 0x30000000 to 0x3FFFFFFF and 0x80000000 upwards remain writable.
constexpr u32 k_readForbiddenFirst = 0x40000000u;
constexpr u32 k_readForbiddenLast = 0x7FFFFFFFu;
constexpr u32 k_writeLowLast = 0x2FFFFFFFu;
// Isp_Set_Field accepts both end addresses, so 0x83C02000 itself still passes.
constexpr u32 k_fieldFirst = 0x83C00000u;
constexpr u32 k_fieldLast = 0x83C02000u;
constexpr s32 k_helpPageRows = 16;

// The character at the parse position; 0 once the line is used up.
char At(const ui_cmd_buf_t *buf)
{
    // A NUL stored in the line also reads as the end, so callers need only one test for both
    // cases.
    if (buf->count <= 0 || buf->parsePos < 0 || buf->parsePos >= UI_CMD_BUF_LEN) return 0;
    return buf->data[buf->parsePos];
}

// Moving both members together keeps parsePos + count, the end of the line, constant. There is no
// bounds check here: call it only when a character is known to be left.
void Consume(ui_cmd_buf_t *buf)
{
    buf->parsePos++;
    buf->count--;
}

// Only one space is taken, so two spaces in a row look like an empty word to the reader that
// follows. In "r  0x10" get_num returns 0 and the read command reports an address error.
void Skip_One_Space(ui_cmd_buf_t *buf)
{
    if (At(buf) == ' ') Consume(buf);
}

// Returns -1 for a character that is no digit in this base; letters count only in base 16, so 'F'
// gives 70 - 65 + 10 = 15.
s32 Digit_Of(char c, u32 base)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The clamp keeps every loop over the table and the sorted lists inside their UI_CMD_NUM entries,
// whatever gnCmdsTotal holds.
s32 Cmd_Count(void) { return gnCmdsTotal < 0 ? 0 : (gnCmdsTotal > UI_CMD_NUM ? UI_CMD_NUM : gnCmdsTotal); }

// Orders list[0..n) by repeated selection of the first smallest remaining row.
void Select_Sort(const ui_cmd_t **list, s32 n, bool (*before)(const ui_cmd_t *, const ui_cmd_t *))
{
    // The rows are picked from a copy because list is overwritten from the front while later rows
    // are still waiting. n must not exceed UI_CMD_NUM.
    const ui_cmd_t *rest[UI_CMD_NUM];
    memcpy(rest, list, sizeof(rest[0]) * static_cast<size_t>(n));
    s32 left = n;
    for (s32 i = 0; i < n; ++i) {
        s32 best = 0;
        // before() also answers true for equal keys, so an equal later row never displaces the
        // earlier one. That makes the sort stable, which SortCmdByFunc relies on.
        for (s32 j = 1; j < left; ++j)
            if (!before(rest[best], rest[j])) best = j;
        list[i] = rest[best];
        // Closing the gap by shifting, not by swapping in the last row, keeps the remaining rows
        // in their original order; stability depends on it.
        for (s32 j = best; j + 1 < left; ++j) rest[j] = rest[j + 1];
        left--;
    }
}

bool Name_Before(const ui_cmd_t *a, const ui_cmd_t *b) { return sort_str(a->name, b->name, 0) == 1; }
bool Grp_Before(const ui_cmd_t *a, const ui_cmd_t *b) { return sort_str(a->funcGrp, b->funcGrp, 0) == 1; }
// Rows of the same owner fall back to name order, so the result does not depend on the order of
// the input list.
bool Id_Before(const ui_cmd_t *a, const ui_cmd_t *b)
{
    if (a->ownerId != b->ownerId) return a->ownerId < b->ownerId;
    return Name_Before(a, b);
}

// A help pattern: leading '*' removed, cut at the next '*'; either makes it a substring search.
struct help_pattern_t {
    char text[UI_CMD_WORD_MAX + 1];
    bool substring;
};

// "*reg*" becomes "reg" with substring set, and "a*b" becomes "a" because the text after the inner
// star is dropped. A lone "*" leaves an empty text, which strstr finds in every string, so it
// matches all rows. "iic*" also matches in the middle of a name, not just at its start.
void Make_Pattern(const char *word, help_pattern_t *p)
{
    p->substring = false;
    while (*word == '*') {
        word++;
        p->substring = true;
    }
    size_t n = 0;
    while (word[n] != '\0' && word[n] != '*' && n < UI_CMD_WORD_MAX) {
        p->text[n] = word[n];
        n++;
    }
    if (word[n] == '*') p->substring = true;
    p->text[n] = '\0';
}

// The third argument of com_str is 1 for a whole-string match and 0 for a substring search; both
// are case-sensitive.
bool Matches(const char *s, const help_pattern_t &p) { return com_str(s, p.text, p.substring ? 0 : 1) == 0; }

// Shared by the two I2C read commands; dataBytes is 1 or 2 and selects the mask for the printed
// value.
s32 I2c_Read_Cmd(ui_cmd_buf_t *buf, u32 dataBytes)
{
    u32 slave = 0, addr = 0, channel = 0;
    // The channel is optional: get_num returns 0 when it is absent and channel stays 0, so only a
    // negative result is an error. The || order also fixes the order in which the words are read.
    if (get_num(buf, &slave) <= 0 || get_num(buf, &addr) <= 0 || get_num(buf, &channel) < 0) {
        printf("  Please specify i2c slave ID and read address!\r");
        return -1;
    }
    // Oversized arguments are cut, not refused: slave 0x134 is used, and printed, as 0x34.
    slave &= 0xFFu;
    addr &= 0xFFFFu;
    channel &= 0xFFu;
    const u32 mask = dataBytes == 1 ? 0xFFu : 0xFFFFu;
    u32 value = 0;
    const s32 rc = I2C_Read_Register_Status(channel, slave, 2, dataBytes, addr, &value);
    if (!Ret_Is_Ok(rc)) {
        // Not acknowledged: no value was read, so none is printed.
        printf("Read: Reg[0x%x] on i2c slave 0x%x failed (%d).\r\n", addr, slave, rc);
        return -1;
    }
    printf("Read: Reg[0x%x]=0x%x on i2c slave 0x%x.\r\n", addr, value & mask, slave);
    return 1;
}

// Unlike the channel, the data word is required here, so a missing one is refused before the bus
// is touched.
s32 I2c_Write_Cmd(ui_cmd_buf_t *buf, u32 dataBytes)
{
    u32 slave = 0, addr = 0, data = 0, channel = 0;
    if (get_num(buf, &slave) <= 0 || get_num(buf, &addr) <= 0 || get_num(buf, &data) <= 0 ||
        get_num(buf, &channel) < 0) {
        printf("  Please specify i2c slave ID, address and write data!\r");
        return -1;
    }
    slave &= 0xFFu;
    addr &= 0xFFFFu;
    channel &= 0xFFu;
    // The data is cut before the write so the message shows what was sent: for a one-byte write
    // 0x1FF becomes 0xFF.
    data &= dataBytes == 1 ? 0xFFu : 0xFFFFu;
    const s32 rc = I2C_Write_Register(channel, slave, 2, dataBytes, addr, data);
    if (!Ret_Is_Ok(rc)) {
        printf("Write: Reg[0x%x]=0x%x on i2c slave 0x%x failed (%d).\r\n", addr, data, slave, rc);
        return -1;
    }
    printf("Write: Reg[0x%x]=0x%x on i2c slave 0x%x.\r\n", addr, data, slave);
    return 1;
}

}  // namespace

// The counters are reset on each call; length only decides how much text is wiped. Negative clears
// the whole array, 0 leaves the text alone, and a positive length clears that many characters,
// capped at UI_CMD_BUF_LEN.
void cmdbuf_init(ui_cmd_buf_t *buf, s32 length)
{
    if (buf == nullptr) return;
    buf->count = 0;
    buf->readIdx = 0;
    buf->parsePos = 0;
    buf->lineReady = 0;
    buf->fresh = 1;
    if (length < 0)
        memset(buf->data, 0, sizeof buf->data);
    else if (length > 0)
        memset(buf->data, 0, static_cast<size_t>(length < UI_CMD_BUF_LEN ? length : UI_CMD_BUF_LEN));
}

// Must run before the shell is used: it sets the buffer pointers, fills the command count and
// builds the sorted lists that help_cmd reads.
s32 ui_uart_init(u32 regBase)
{
    gUARTRegBase = regBase;
    gpCmdBuf = &gCmdBuf;
    gpCmdBuf2 = &gCmdBuf2;
    cmdbuf_init(gpCmdBuf, -1);
    cmdbuf_init(gpCmdBuf2, -1);
    // Has to precede SortCmd, whose steps all take their row count from it.
    gnCmdsTotal = UI_CMD_NUM;
    gHisCmdList.recallIdx = 1;
    gHisCmdList.lastSlot = 0;
    gHisCmdList.count = 0;
    gHisCmdList.browsing = 0;
    SortCmd();
    return 1;
}

// Returns the number of digits read, 0 when there is no word, or -1 for a bad word, in which case
// *value is left as it was. "0x1F" gives 1 * 16 + 15 = 31 and returns 2, since the prefix is not
// counted.
s32 get_num(ui_cmd_buf_t *buf, u32 *value)
{
    if (buf == nullptr || value == nullptr) return -1;
    Skip_One_Space(buf);
    if (At(buf) == 0 || At(buf) == ' ') return 0;
    u32 base = 10;
    // Three characters must be left, so a bare "0x" at the end of the line is not taken as a
    // prefix: it is read as decimal and refused at the 'x'.
    if (buf->count >= 3 && At(buf) == '0' && buf->parsePos + 1 < UI_CMD_BUF_LEN &&
        (buf->data[buf->parsePos + 1] == 'x' || buf->data[buf->parsePos + 1] == 'X')) {
        Consume(buf);
        Consume(buf);
        base = 16;
    }
    // 64 bits wide so that one step past the 32-bit limit can be seen before it wraps; after that,
    // bad stops any further accumulation.
    u64 v = 0;
    s32 digits = 0;
    bool bad = false;
    // The whole word is consumed even when it is bad, so its tail is never taken for a command.
    for (char c = At(buf); c != 0 && c != ' '; c = At(buf)) {
        Consume(buf);
        const s32 d = Digit_Of(c, base);
        if (d < 0) {
            bad = true;
        } else if (!bad) {
            v = v * base + static_cast<u32>(d);
            // A number beyond 32 bits would name a wrapped address: refused like a bad character.
            if (v > 0xFFFFFFFFull) bad = true;
            digits++;
        }
    }
    if (bad) return -1;
    *value = static_cast<u32>(v);
    return digits;
}

// text must have room for limit + 1 characters. A longer word is cut to limit, but its tail is
// still consumed so it cannot be read as the next word. Returns the stored length, 0 when no word
// is there.
s32 get_str(ui_cmd_buf_t *buf, char *text, s32 limit)
{
    if (buf == nullptr) return -1;
    if (text == nullptr) return -2;
    Skip_One_Space(buf);
    s32 n = 0;
    for (char c = At(buf); c != 0 && c != ' '; c = At(buf)) {
        Consume(buf);
        if (n < limit) text[n++] = c;
    }
    text[n] = '\0';
    return n;
}

// Reads the next word of gpCmdBuf. "%d" and "%x" behave the same: the base comes from the word's
// own 0x prefix, not from the format. For "%s", out needs UI_CMD_WORD_MAX + 1 characters; for the
// number formats it must point to a u32.
s32 cmd_scanf(const char *format, void *out)
{
    if (format == nullptr) return -1;
    if (out == nullptr) return -2;
    if (strcmp(format, "%s") == 0) return get_str(gpCmdBuf, static_cast<char *>(out), UI_CMD_WORD_MAX);
    if (strcmp(format, "%d") == 0 || strcmp(format, "%x") == 0) return get_num(gpCmdBuf, static_cast<u32 *>(out));
    printf("  cmd_scanf(): Unsupport format %s\n", format);
    return -3;
}

// Returns 0 on a match. With exact set, "st" against "s" gives -3 because one string ends first,
// and "r" against "st" gives -2 because the characters differ; a failed substring search gives -4.
s32 com_str(const char *a, const char *b, s32 exact)
{
    if (a == nullptr || b == nullptr) return -1;
    if (exact == 0) return strstr(a, b) != nullptr ? 0 : -4;
    for (;; ++a, ++b) {
        if (*a == '\0' && *b == '\0') return 0;
        if (*a == '\0' || *b == '\0') return -3;
        if (*a != *b) return -2;
    }
}

char ToCapital(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Returns 1 when a sorts before b or equals it, otherwise 0. Digits compare as characters, not as
// numbers, so "iicra16d16" comes before "iicra16d8" ('1' < '8').
s32 sort_str(const char *a, const char *b, s32 caseSensitive)
{
    if (a == nullptr || b == nullptr) return 0;
    for (;; ++a, ++b) {
        if (*a == '\0') return 1;  // a ends first or both end: a sorts first
        if (*b == '\0') return 0;
        // Compared as unsigned so that bytes above 0x7F sort after ASCII whether or not plain char
        // is signed.
        const unsigned char x = static_cast<unsigned char>(caseSensitive ? *a : ToCapital(*a));
        const unsigned char y = static_cast<unsigned char>(caseSensitive ? *b : ToCapital(*b));
        if (x != y) return x < y ? 1 : 0;
    }
}

void SortCmdByName(void)
{
    const s32 n = Cmd_Count();
    for (s32 i = 0; i < n; ++i) gppCmdList_SortByName[i] = &gpCmdList[i];
    Select_Sort(gppCmdList_SortByName, n, Name_Before);
}

void SortCmdByFunc(void)
{
    const s32 n = Cmd_Count();
    // Starting from the name order lets the stable sort keep names in order inside each group.
    memcpy(gppCmdList_SortByFunc, gppCmdList_SortByName, sizeof(gppCmdList_SortByFunc[0]) * static_cast<size_t>(n));
    Select_Sort(gppCmdList_SortByFunc, n, Grp_Before);
}

void SortCmdById(void)
{
    const s32 n = Cmd_Count();
    memcpy(gppCmdList_SortById, gppCmdList_SortByName, sizeof(gppCmdList_SortById[0]) * static_cast<size_t>(n));
    Select_Sort(gppCmdList_SortById, n, Id_Before);
}

// Collects each distinct group once, in table order. A row adds at most one entry, so UI_CMD_NUM
// slots are enough.
void CountCmdFuncGrp(void)
{
    gTotalFuncGrp = 0;
    for (s32 i = 0; i < Cmd_Count(); ++i) {
        bool seen = false;
        for (s32 k = 0; k < gTotalFuncGrp && !seen; ++k) seen = strcmp(gppCmdList_FuncGrp[k], gpCmdList[i].funcGrp) == 0;
        if (!seen) gppCmdList_FuncGrp[gTotalFuncGrp++] = gpCmdList[i].funcGrp;
    }
}

// The name list must come first, since the other two sorts start from a copy of it.
void SortCmd(void)
{
    SortCmdByName();
    SortCmdByFunc();
    SortCmdById();
    CountCmdFuncGrp();
}

s32 GetMaxCmdNameLen(void)
{
    size_t m = 0;
    for (s32 i = 0; i < Cmd_Count(); ++i) m = std::max(m, strlen(gpCmdList[i].name));
    return static_cast<s32>(m);
}

s32 GetMaxFuncGrpLen(void)
{
    size_t m = 0;
    for (s32 i = 0; i < Cmd_Count(); ++i) m = std::max(m, strlen(gpCmdList[i].funcGrp));
    return static_cast<s32>(m);
}

// The column widths come from the same two functions help_cmd uses for its rows, so heading and
// rows line up.
void PrintFormatInfo(void)
{
    char dashes[81];
    memset(dashes, '-', 80);
    dashes[80] = '\0';
    printf("\n%s\n  %-*s  %-*s  %s\n%s", dashes, GetMaxCmdNameLen(), "Command", GetMaxFuncGrpLen(), "Group",
           "Description", dashes);
}

void PrintFuncGrp(void)
{
    for (s32 k = 0; k < gTotalFuncGrp; ++k) {
        printf("    %s\n", gppCmdList_FuncGrp[k]);
        if ((k + 1) % k_helpPageRows == 0) printf("    >>>> Press any key to continue...");
    }
    printf("\n");
}

// On entry to the handler the parse position is just behind the command name; the handler consumes
// its own arguments from buf. Its result is passed back unchanged.
s32 RunCmd(const char *name, ui_cmd_buf_t *buf)
{
    if (name == nullptr) return static_cast<s32>(UI_CMD_NOT_FOUND);
    for (s32 i = 0; i < Cmd_Count(); ++i)
        if (strcmp(gpCmdList[i].name, name) == 0) return gpCmdList[i].handler(buf);
    return static_cast<s32>(UI_CMD_NOT_FOUND);
}

// Runs every command on the line in turn: in "r 0x80000000 w 0x80000000 1" the read takes one
// number, then the write takes two. Handler results are ignored, so a failing command does not
// stop the line, and words a handler leaves unread are looked up as commands themselves.
s32 parse_cmd(ui_cmd_buf_t *buf)
{
    if (buf == nullptr) {
        printf(" parse_cmd(): Input buffer error!");
        return -1;
    }
    if (buf->count > UI_CMD_BUF_LEN - 1) buf->count = UI_CMD_BUF_LEN - 1;
    // Parsing counts buf->count down, so the starting length is kept for wiping the text
    // afterwards.
    const s32 before = buf->count;
    // Each pass consumes at least one character or stands at the end of the line, so the loop
    // always finishes.
    while (buf->count > 0 && At(buf) != 0) {
        char name[UI_CMD_WORD_MAX + 1];
        if (get_str(buf, name, UI_CMD_WORD_MAX) <= 0) {
            // A second space: nothing names a command here.
            if (At(buf) == ' ') Consume(buf);
            continue;
        }
        RunCmd(name, buf);  // a word that names nothing is passed over
    }
    cmdbuf_init(buf, before);
    return 1;
}

s32 rd_reg32_cmd(ui_cmd_buf_t *buf)
{
    u32 addr = 0;
    if (get_num(buf, &addr) <= 0) {
        printf("  Input address error!");
        return -1;
    }
    // A refused address returns 1 like a successful read; only an unreadable argument or a failed
    // register access returns -1.
    if (addr >= k_readForbiddenFirst && addr <= k_readForbiddenLast) {
        printf("invalid address to read.");
        return 1;
    }
    u32 value = 0;
    const s32 rc = ISP_Read_Register_Status(addr, &value);
    if (!Ret_Is_Ok(rc)) {
        printf("  Read Reg[0x%x] failed (%d).\n$", addr, rc);
        return -1;
    }
    // The value is shown again as a signed number, so 0xFFFFFFFF appears with (-1).
    printf("  Read Reg[0x%x] = 0x%x(%d).\n$", addr, value, static_cast<s32>(value));
    return 1;
}

s32 wr_reg32_cmd(ui_cmd_buf_t *buf)
{
    u32 addr = 0, data = 0;
    if (get_num(buf, &addr) <= 0) {
        printf("  Input address error!");
        return -1;
    }
    if (get_num(buf, &data) <= 0) {
        printf("  Input data error!");
        return -2;
    }
    // The range checks wait until both numbers are consumed; otherwise the data word of a refused
    // write would be left for parse_cmd to look up as a command.
    if (addr <= k_writeLowLast) {
        printf(" This addr isn't allowed to write.");
        return 1;
    }
    if (addr >= k_readForbiddenFirst && addr <= k_readForbiddenLast) {
        printf("invalid address to write.");
        return 1;
    }
    const s32 rc = ISP_Write_Register_Status(addr, data);
    if (!Ret_Is_Ok(rc)) {
        printf("  Set Reg[%x] = %x(%d) failed (%d).\n", addr, data, static_cast<s32>(data), rc);
        return -1;
    }
    printf("  Set Reg[%x] = %x(%d).\n", addr, data, static_cast<s32>(data));
    return 1;
}

// Read-modify-write of one field. mask is given unshifted, from bit 0: with old 0x1234, mask 0xF,
// shift 4 and value 0x5, bits 4 to 7 are cleared to give 0x1204, then 0x50 is merged in to give
// 0x1254.
s32 Isp_Set_Field(u32 addr, u32 mask, u32 shift, u32 value)
{
    if (addr < k_fieldFirst || addr > k_fieldLast) {
        LOG_ERR(LOG_ISP, "Isp_Set_Field set to 0x%x is error, addr is out of range %x !!!!!!!!!!!!!!!!  ", addr,
                k_fieldLast);
        return -1;
    }
    const u32 old = ISP_Read_Register(addr);
    // A value wider than the mask would spill into neighbouring bits, so it is refused before
    // anything is written.
    if ((value & ~mask) != 0) {
        LOG_ERR(LOG_ISP, "Isp_Set_Field set to 0x%x is error, data mask is 0x%x !!!!!!!!!!!!!!!!  ", value, mask);
        return -1;
    }
    // Shifting a 32-bit value by 32 or more is undefined in C++, so the count is reduced first: 36
    // acts as 4.
    const u32 s = shift % 32u;
    ISP_Write_Register(addr, (old & ~(mask << s)) | (value << s));
    return 0;
}

// Takes four required numbers in the order address, unshifted mask, shift, value, as in "st
// 0x83C00010 0xF 4 0x5".
s32 set_reg_dbg_cmd(ui_cmd_buf_t *buf)
{
    u32 addr = 0, mask = 0, shift = 0, value = 0;
    if (get_num(buf, &addr) <= 0) {
        printf("Err:   Input CmdID error!");
        return -1;
    }
    if (get_num(buf, &mask) <= 0) {
        printf("Err:   Input Argv1 error!");
        return -2;
    }
    if (get_num(buf, &shift) <= 0) {
        printf("Err:   Input Argv2 error!");
        return -1;
    }
    if (get_num(buf, &value) <= 0) {
        printf("Err:   Input Argv3 error!");
        return -2;
    }
    Isp_Set_Field(addr, mask, shift, value);
    printf("  CmdSet ID(%x) %d %d %d\n", addr, static_cast<s32>(mask), static_cast<s32>(shift),
           static_cast<s32>(value));
    return 1;
}

// The second argument is the data width in bytes; 1 limits the data to 0xFF and 2 to 0xFFFF.
s32 iicra16d8_cmd(ui_cmd_buf_t *buf) { return I2c_Read_Cmd(buf, 1); }
s32 iicra16d16_cmd(ui_cmd_buf_t *buf) { return I2c_Read_Cmd(buf, 2); }
s32 iicwa16d8_cmd(ui_cmd_buf_t *buf) { return I2c_Write_Cmd(buf, 1); }
s32 iicwa16d16_cmd(ui_cmd_buf_t *buf) { return I2c_Write_Cmd(buf, 2); }

// Reads options until the line is used up or an argument is refused, so in a successful call words
// after "h" are its arguments, not further commands. "-f", "-u" and one name may come in any
// order.
s32 help_cmd(ui_cmd_buf_t *buf)
{
    printf("%s line=%d\n", "help_cmd", 374);
    help_pattern_t name{}, group{};
    bool haveName = false, haveGroup = false, haveOwner = false, byOwner = false;
    u32 owner = 0;
    char word[UI_CMD_WORD_MAX + 1];
    while (get_str(buf, word, UI_CMD_WORD_MAX) > 0) {
        if (strcmp(word, "-f") == 0) {
            if (get_str(buf, word, UI_CMD_WORD_MAX) <= 0) {
                printf("  Please specify one function group name as listed below:");
                PrintFuncGrp();
                return 0;
            }
            Make_Pattern(word, &group);
            haveGroup = true;
        } else if (strcmp(word, "-u") == 0) {
            byOwner = true;
            const s32 r = get_num(buf, &owner);
            if (r < 0) {
                printf("  Parameter error! Please run \"h h\" for syntax.");
                return -3;
            }
            // "-u" without a number sets no owner filter but still selects the owner-sorted list,
            // so it shows all owners.
            haveOwner = r > 0;
        } else {
            if (haveName) {
                printf("  Parameter error! Please run \"h h\" for syntax.");
                return -3;
            }
            Make_Pattern(word, &name);
            haveName = true;
        }
    }
    // A name without '*' asks for one command's description and syntax; a pattern, or no name at
    // all, gives the table.
    const bool detail = haveName && !name.substring;
    // Owner order wins over group order when both options are given. This picks only the sequence;
    // the filters in the loop below all apply together.
    const ui_cmd_t *const *rows =
        byOwner ? gppCmdList_SortById : (haveGroup ? gppCmdList_SortByFunc : gppCmdList_SortByName);
    const s32 nameWidth = GetMaxCmdNameLen();
    const s32 groupWidth = GetMaxFuncGrpLen();
    if (!detail) PrintFormatInfo();
    s32 shown = 0;
    for (s32 i = 0; i < Cmd_Count(); ++i) {
        const ui_cmd_t *c = rows[i];
        if (haveGroup && !Matches(c->funcGrp, group)) continue;
        if (haveOwner && c->ownerId != owner) continue;
        if (haveName && !Matches(c->name, name)) continue;
        if (detail)
            printf("  Description: %s\n\n  Syntax: %s\n", c->brief, c->syntax);
        else
            printf("\n  %-*s  %-*s  %s", nameWidth, c->name, groupWidth, c->funcGrp, c->brief);
        shown++;
        if (shown % k_helpPageRows == 0) {
            // The console is not read here: the prompt only marks the page.
            printf("\n\n>>>> Press any key to continue, or q to abort...");
            PrintFormatInfo();
        }
    }
    if (shown == 0) {
        printf("\n\n  Command NOT found!");
        return -4;
    }
    printf("\n");
    if (!detail) printf("\n>>>> List ends, total %d commands.\n", shown);
    return 1;
}

// Appends text to the ring that CmdBuf2Pop reads from, skipping NUL and newline. When the ring is
// full the rest is dropped with a message, and the result is still 1.
s32 FillUiCmdBuf(ui_cmd_buf_t *buf, const char *text, s32 length)
{
    if (buf == nullptr || text == nullptr || length <= 0) return -1;
    if (buf->readIdx < 0 || buf->readIdx >= UI_CMD_RING_LEN) buf->readIdx = 0;
    s32 i = 0;
    while (i < length && buf->count < UI_CMD_RING_LEN) {
        const char c = text[i++];
        if (c == '\0' || c == '\n') continue;
        // The write position is derived from the read index and count, so no separate index is
        // kept: with readIdx at the last cell and count 2, the character goes to cell 1.
        buf->data[(buf->readIdx + buf->count) % UI_CMD_RING_LEN] = c;
        buf->count++;
        if (buf->count >= UI_CMD_RING_LEN) printf("CmdIf Keyin buffer overflow!\r");
    }
    if (i < length) printf("CMDIF input overflow @char %c!\r\n", text[i]);
    return 1;
}

// Takes the oldest character; -1 means that nothing is waiting, that ui_uart_init has not run, or
// that c is null.
s32 CmdBuf2Pop(char *c)
{
    if (c == nullptr || gpCmdBuf2 == nullptr || gpCmdBuf2->count <= 0) return -1;
    if (gpCmdBuf2->readIdx < 0 || gpCmdBuf2->readIdx >= UI_CMD_RING_LEN) gpCmdBuf2->readIdx = 0;
    *c = gpCmdBuf2->data[gpCmdBuf2->readIdx];
    gpCmdBuf2->readIdx = (gpCmdBuf2->readIdx + 1) % UI_CMD_RING_LEN;
    gpCmdBuf2->count--;
    return 1;
}

// Call it before parse_cmd, which empties the buffer; an empty line is refused with -2.
s32 add_cmd_to_list(ui_cmd_buf_t *buf)
{
    if (buf == nullptr) return -1;
    if (buf->count <= 0 || buf->data[0] == '\0') return -2;
    ui_cmd_history_t &h = gHisCmdList;
    // The first line goes to slot 0, since lastSlot is also 0 while the history is empty. Once the
    // slots are full, the oldest line is overwritten.
    const s32 slot = h.count == 0 ? 0 : (h.lastSlot + 1) % UI_CMD_HISTORY_NUM;
    memcpy(h.slots[slot].data, buf->data, sizeof h.slots[slot].data);
    h.slots[slot].count = buf->count;
    h.slots[slot].parsePos = buf->parsePos;
    h.lastSlot = slot;
    if (h.count < UI_CMD_HISTORY_NUM) h.count++;
    // One past the new line, so that the first '`' steps back onto it. After storing in the last
    // slot this is 0, and '`' wraps to count - 1, again the newest line.
    h.recallIdx = (slot + 1) % UI_CMD_HISTORY_NUM;
    h.browsing = 0;
    return 1;
}

// '`' goes to the previous line and any other key to the next one. With no history the buffer is
// cleared and -2 returned.
s32 get_cmd_from_list(ui_cmd_buf_t *buf, char key)
{
    if (buf == nullptr) return -1;
    ui_cmd_history_t &h = gHisCmdList;
    if (h.count <= 0) {
        cmdbuf_init(buf, -1);
        return -2;
    }
    if (key == '`') {
        // The first forward key after a new line shows recallIdx as it stands; only later ones
        // advance it, which is what browsing records.
        h.recallIdx = h.recallIdx <= 0 ? h.count - 1 : h.recallIdx - 1;
    } else if (h.browsing) {
        h.recallIdx++;
    }
    // Stepping past the last stored line wraps to slot 0, so s below always refers to a filled
    // slot.
    if (h.recallIdx < 0 || h.recallIdx >= h.count) h.recallIdx = 0;
    h.browsing = 1;
    const ui_cmd_history_slot_t &s = h.slots[h.recallIdx];
    // Also puts parsePos back to 0, so the recalled line is parsed from its start; the position
    // saved in the slot is not restored.
    cmdbuf_init(buf, -1);
    memcpy(buf->data, s.data, sizeof buf->data);
    buf->count = s.count;
    return 1;
}
