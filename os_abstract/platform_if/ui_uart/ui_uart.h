#pragma once
// The debug shell of the console: a line buffer, the command table (register read, write and field
// set, 16-bit-address I2C access, help) and the word and number parsing its handlers share. Lines
// reach it through the console transport; everything prints to standard output.
#include "os_types.h"

#define UI_CMD_BUF_LEN 514       // line data of one command buffer
#define UI_CMD_RING_LEN 512      // the key-input ring wraps here
#define UI_CMD_WORD_MAX 32       // longest word cmd_scanf("%s") and the line parser take
#define UI_CMD_HISTORY_NUM 16
#define UI_CMD_NOT_FOUND 0xFFFF1234u  // RunCmd's answer for a name no row holds

typedef struct {
    char data[UI_CMD_BUF_LEN];
    s32 count;      // characters not yet consumed
    s32 readIdx;    // key-input ring: next character to pop
    s32 parsePos;   // next character the parser looks at
    s32 lineReady;
    s32 fresh;
} ui_cmd_buf_t;

typedef s32 (*ui_cmd_handler_t)(ui_cmd_buf_t *buf);

typedef struct {
    const char *name;
    const char *brief;
    const char *syntax;
    const char *funcGrp;
    u32 ownerId;
    ui_cmd_handler_t handler;
} ui_cmd_t;

typedef struct {
    char data[UI_CMD_BUF_LEN];
    s32 count;
    s32 parsePos;
} ui_cmd_history_slot_t;

typedef struct {
    s32 recallIdx;
    s32 lastSlot;
    s32 count;
    s32 browsing;
    ui_cmd_history_slot_t slots[UI_CMD_HISTORY_NUM];
} ui_cmd_history_t;

#define UI_CMD_NUM 8

extern ui_cmd_buf_t gCmdBuf;
extern ui_cmd_buf_t gCmdBuf2;
extern ui_cmd_buf_t *gpCmdBuf;
extern ui_cmd_buf_t *gpCmdBuf2;
extern const ui_cmd_t gpCmdList[UI_CMD_NUM];
extern s32 gnCmdsTotal;
extern const ui_cmd_t *gppCmdList_SortByName[UI_CMD_NUM];
extern const ui_cmd_t *gppCmdList_SortByFunc[UI_CMD_NUM];
extern const ui_cmd_t *gppCmdList_SortById[UI_CMD_NUM];
extern const char *gppCmdList_FuncGrp[UI_CMD_NUM];
extern s32 gTotalFuncGrp;
extern ui_cmd_history_t gHisCmdList;
extern u32 gUARTRegBase;

// Prepares the shell: buffers cleared, command total set, history reset, sorted views built. 1.
s32 ui_uart_init(u32 regBase);
// Counters cleared, fresh flag set; data: all of it for a negative length, the first length bytes
// for a positive one.
void cmdbuf_init(ui_cmd_buf_t *buf, s32 length);

// Interprets the buffer's line (several commands may stand on it), then clears it. 1; -1 without
// a buffer.
s32 parse_cmd(ui_cmd_buf_t *buf);
// The handler's result for the row of that exact name, or UI_CMD_NOT_FOUND.
s32 RunCmd(const char *name, ui_cmd_buf_t *buf);

// After one space: a decimal or 0x-hexadecimal number of at most 32 bits. The digits read; 0 when
// no number stands there; -1 for any other character or a number beyond 32 bits.
s32 get_num(ui_cmd_buf_t *buf, u32 *value);
// After one space: a word of at most limit characters into text (limit + 1 bytes). Its length;
// -1 missing buffer, -2 missing output.
s32 get_str(ui_cmd_buf_t *buf, char *text, s32 limit);
// Reads from gCmdBuf: "%s" a word, "%d" or "%x" a number. -3 for another format.
s32 cmd_scanf(const char *format, void *out);
// exact 1: 0 equal, -3 one ends first, -2 differ; exact 0: 0 when b occurs in a, else -4. -1
// for a missing string.
s32 com_str(const char *a, const char *b, s32 exact);
// 1 when a sorts before b or equals it; caseSensitive 0 folds a-z onto A-Z.
s32 sort_str(const char *a, const char *b, s32 caseSensitive);
char ToCapital(char c);

void SortCmd(void);
void SortCmdByName(void);
void SortCmdByFunc(void);
void SortCmdById(void);
void CountCmdFuncGrp(void);
s32 GetMaxCmdNameLen(void);
s32 GetMaxFuncGrpLen(void);
void PrintFormatInfo(void);
void PrintFuncGrp(void);

s32 iicra16d8_cmd(ui_cmd_buf_t *buf);
s32 iicwa16d8_cmd(ui_cmd_buf_t *buf);
s32 iicra16d16_cmd(ui_cmd_buf_t *buf);
s32 iicwa16d16_cmd(ui_cmd_buf_t *buf);
s32 set_reg_dbg_cmd(ui_cmd_buf_t *buf);
s32 rd_reg32_cmd(ui_cmd_buf_t *buf);
s32 wr_reg32_cmd(ui_cmd_buf_t *buf);
s32 help_cmd(ui_cmd_buf_t *buf);
// Read-modify-write of a field of an ISP register (0x83C00000..0x83C02000). 0; -1 refused.
s32 Isp_Set_Field(u32 addr, u32 mask, u32 shift, u32 value);

// Key input and history (no caller in this system).
s32 FillUiCmdBuf(ui_cmd_buf_t *buf, const char *text, s32 length);
s32 CmdBuf2Pop(char *c);
s32 add_cmd_to_list(ui_cmd_buf_t *buf);
s32 get_cmd_from_list(ui_cmd_buf_t *buf, char key);
