// The file service on the device. Runs on "APP_NISS_Thread" only. Names come from the network:
// a file name is one plain name under "/mnt" (no '/', no "." or "..", no line ends), and file data
// moves only inside the burst buffer's window.
#include "cmd_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "cmd_ack.h"

// The single descriptor of the service: one file or one directory is open at a time, and opening
// another closes the one before.
CmdFileDesc gtCurFile;
CmdFileDesc *gptCurFile = &gtCurFile;
// Holds the last file answer as a complete frame, so that a repeated request can be answered
// without running the operation again.
CmdPktBuf gtFileAckPkt;

namespace {

constexpr const char *k_root = "/mnt";
// Bytes before the name in a directory item: size (4), time (2) and date (2).
constexpr u32 k_itemHdr = 8;

// The packet id of the answer the stored frame holds, while it holds one.
bool g_ackStored = false;
u32 g_ackPktId = 0;
// A write index comes from the network: without a bound one request makes a 4 GiB file.
u64 g_sizeLimit = CMD_FILE_SIZE_LIMIT_DEFAULT;

// Stores the low byte first whatever the processor's byte order or the alignment of p: 0x12345678
// becomes 78 56 34 12.
void Put_U32(u8 *p, u32 v)
{
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
    p[2] = static_cast<u8>(v >> 16);
    p[3] = static_cast<u8>(v >> 24);
}

// The file answer (24) built in the descriptor's own buffer and sent; kept for repeats.
s32 File_Ack(CmdFileDesc *ptFile, CmdPkt *ptReq, CmdPkt *ptAck, pcap_t *ptLink, const u32 punPara[4],
             const u8 *pucData, u32 unLen, s32 nCopy, const char *pcXferErr)
{
    u32 punWords[4] = {punPara[0], punPara[1], punPara[2], punPara[3]};
    CmdPkt tAck = {};
    tAck.unMedia = ptReq->unMedia;
    tAck.nIdMode = 2;
    // The answer carries the request's packet id, the same id that Resend_Stored later compares.
    tAck.unPktId = ptReq->unPktId;
    tAck.unCmdId = CMD_FILE_ACK_ID;
    tAck.punPara = punWords;
    tAck.nParaNum = 4;
    tAck.pucData = const_cast<u8 *>(pucData);
    tAck.unDataLen = unLen;
    tAck.nCopy = nCopy;
    tAck.ptPktBuf = ptFile->ptAckBuf;
    (void)ptAck;
    s32 nRet = -1;
    if (CmdGenPkt(&tAck) == 0) {
        // Marked as stored before the transfer, so an answer whose sending failed can still go out
        // again when the peer repeats its request.
        g_ackStored = true;
        g_ackPktId = ptReq->unPktId;
        nRet = CmdXferPkt(&tAck, ptLink);
    }
    if (nRet != 0) printf("%s", pcXferErr);
    return nRet;
}

// A repeat of the request whose answer the stored frame holds: that frame again, nothing else.
bool Resend_Stored(s32 nNew, CmdFileDesc *ptFile, CmdPkt *ptReq, pcap_t *ptLink, const char *pcErr, s32 *pnRet)
{
    // All of these must hold for a resend: the request is not new, an answer is stored, its packet
    // id matches and there is a buffer. Otherwise the caller carries on and executes the request,
    // so handlers call this before they touch the descriptor or the frame.
    if (nNew > 0 || !g_ackStored || g_ackPktId != ptReq->unPktId || ptFile->ptAckBuf == nullptr) return false;
    CmdPkt tAck = {};
    tAck.unMedia = ptReq->unMedia;
    tAck.ptPktBuf = ptFile->ptAckBuf;
    *pnRet = CmdXferPkt(&tAck, ptLink);
    if (*pnRet != 0) printf("%s", pcErr);
    return true;
}

// Checks that the request holds at least unWords 32-bit words, for example 24 bytes for 6 words.
// Handlers call it before they use the later words, and return -1 without a file answer when it
// fails.
bool Words(CmdPkt *ptReq, u32 unWords)
{
    if (ptReq->unDataLen >= 4 * unWords) return true;
    CmdAckRefuse(ptReq->unCmdId, CmdReqWord(ptReq, 0), ptReq->unDataLen, "request too short");
    return false;
}

// The file window [start, end) inside the burst buffer.
bool Window_Ok(const CmdFileDesc *ptFile)
{
    // The order test comes first because the subtraction is unsigned: an end below the start would
    // wrap to an enormous length. An end equal to the start passes on to the range check with
    // length 0.
    return ptFile->unBufStart <= ptFile->unBufEnd && CmdMemRange(ptFile->unBufStart, static_cast<u64>(ptFile->unBufEnd) -
                                                                                         ptFile->unBufStart) == CMD_MEM_BURST;
}

// A request's name: the first n bytes up to a zero byte.
void Take_Name(const CmdPkt *ptReq, s32 nLen, char *pcName)
{
    // The name follows four 32-bit words, hence offset 16; a 24-byte request carries an 8-byte
    // name. Callers must have checked that nLen lies in 1..CMD_FILE_REQ_NAME_MAX, and pcName needs
    // one more byte for the terminator.
    memcpy(pcName, ptReq->pucData + 16, static_cast<size_t>(nLen));
    pcName[nLen] = '\0';
}

// Without a slash and without the two dot names, the result can only name an entry directly under
// k_root. An empty name is refused too, as it would leave just the directory itself.
bool Plain_Name(const char *pcName)
{
    if (pcName[0] == '\0' || strcmp(pcName, ".") == 0 || strcmp(pcName, "..") == 0) return false;
    return strpbrk(pcName, "/\r\n") == nullptr;
}

// Bit 0 asks for writing and bit 2 then drops read access: 0 gives "r", 1 gives "w+", 5 gives "w".
// Bit 2 without bit 0 has no effect, so 4 is still "r". In stdio terms both write modes empty an
// existing file.
const char *Mode_Of(u32 unFlags)
{
    if ((unFlags & 1) == 0) return "r";
    return (unFlags & 4) != 0 ? "w" : "w+";
}

}  // namespace

// Packs the time as UTC into two 16-bit words; either pointer may be null. 13:45:30 becomes 15 |
// 45 << 5 | 13 << 11 = 0x6DAF, so odd seconds are rounded down. 5 March 2024 becomes 5 | 3 << 5 |
// 124 << 9 = 0xF865, the year counting from 1900.
void CmdFileTimeWords(time_t tMtime, u16 *pusTime, u16 *pusDate)
{
    struct tm tTm = {};
    gmtime_r(&tMtime, &tTm);
    if (pusTime != nullptr)
        *pusTime = static_cast<u16>((tTm.tm_sec / 2) | (tTm.tm_min << 5) | (tTm.tm_hour << 11));
    if (pusDate != nullptr)
        *pusDate = static_cast<u16>(tTm.tm_mday | ((tTm.tm_mon + 1) << 5) | ((tTm.tm_year & 0x7F) << 9));
}

// Zeroes the descriptor but keeps its answer buffer, without which CmdIfFileAck rejects every
// request. It does not close the handle, so an open file or directory must be closed first or its
// handle is lost.
s32 CmdClrFileDescriptor(CmdFileDesc *ptDesc)
{
    if (ptDesc == nullptr) return -1;
    CmdPktBuf *ptAck = ptDesc->ptAckBuf;
    memset(ptDesc, 0, sizeof(*ptDesc));
    ptDesc->ptAckBuf = ptAck;
    return 1;
}

void CmdIfFileAckInit(void)
{
    gptCurFile = &gtCurFile;
    // Closing comes before the clear, which would wipe both the handle and the flag that tells a
    // directory from a file.
    if (gtCurFile.pHandle != nullptr) sd_closefile(&gtCurFile);
    CmdClrFileDescriptor(&gtCurFile);
    memset(gtFileAckPkt.pucPkt, 0, sizeof(gtFileAckPkt.pucPkt));
    gtFileAckPkt.ucBusy.store(1);
    gtFileAckPkt.nLen = 0;
    gtCurFile.ptAckBuf = &gtFileAckPkt;
    // The frame has just been wiped, so no repeat may be answered from it.
    g_ackStored = false;
}

// Opens the directory named in pucName and returns 1 or -1. Setting unDirFlag is left to the
// caller: sd_readdir refuses to work without it, and sd_closefile would treat the handle as a file
// stream.
s32 sd_opendir(CmdFileDesc *ptFile)
{
    DIR *ptDir = DIR_OS_Open(ptFile->pucName);
    if (ptDir == nullptr) {
        printf("Open directory %s failed!\r\n", ptFile->pucName);
        ptFile->pHandle = nullptr;
        return -1;
    }
    ptFile->pHandle = ptDir;
    printf("Open directory %s %p ok.\r\n", ptFile->pucName, static_cast<void *>(ptDir));
    return 1;
}

// Writes the next entry as one item and returns 1, 2 at the end of the directory, or -1 on bad
// arguments. pucItem needs room for the 8 header bytes, CMD_FILE_ITEM_NAME_MAX name bytes and two
// zero bytes.
s32 sd_readdir(CmdFileDesc *ptFile, u8 *pucItem, u32 *punItemLen)
{
    if (ptFile == nullptr || ptFile->pHandle == nullptr || ptFile->unDirFlag == 0 || pucItem == nullptr) return -1;
    struct dirent *ptEnt = DIR_OS_Read(static_cast<DIR *>(ptFile->pHandle));
    if (ptEnt == nullptr) {
        ptFile->unEof = 1;
        if (punItemLen != nullptr) *punItemLen = 0;
        return 2;
    }
    // An entry that is not a regular file, or whose status cannot be read, keeps this zeroed
    // header and is still listed by name.
    memset(pucItem, 0, k_itemHdr);
    char pcPath[PATH_MAX];
    snprintf(pcPath, sizeof(pcPath), "%s/%s", ptFile->pucName, ptEnt->d_name);
    struct stat tSt = {};
    if (FS_OS_Stat(pcPath, &tSt) == 0 && S_ISREG(tSt.st_mode)) {
        printf("normal file:%s\n", ptEnt->d_name);
        struct tm tTm = {};
        gmtime_r(&tSt.st_mtime, &tTm);
        printf("y-m-d %d-%d-%d\n", tTm.tm_year, tTm.tm_mon, tTm.tm_yday);
        u16 usTime = 0;
        u16 usDate = 0;
        CmdFileTimeWords(tSt.st_mtime, &usTime, &usDate);
        Put_U32(pucItem, static_cast<u32>(tSt.st_size));
        pucItem[4] = static_cast<u8>(usTime);
        pucItem[5] = static_cast<u8>(usTime >> 8);
        pucItem[6] = static_cast<u8>(usDate);
        pucItem[7] = static_cast<u8>(usDate >> 8);
    }
    // Longer names are cut to the maximum. Both zero bytes count towards the item length, so
    // "boot.bin" gives 8 + 8 + 2 = 18.
    size_t nName = strnlen(ptEnt->d_name, CMD_FILE_ITEM_NAME_MAX);
    memcpy(pucItem + k_itemHdr, ptEnt->d_name, nName);
    pucItem[k_itemHdr + nName] = 0;
    pucItem[k_itemHdr + nName + 1] = 0;
    printf("File name: %s\r\n", reinterpret_cast<char *>(pucItem + k_itemHdr));
    if (punItemLen != nullptr) *punItemLen = static_cast<u32>(k_itemHdr + nName + 2);
    return 1;
}

s32 sd_openfile(CmdFileDesc *ptFile)
{
    const char *pcMode = Mode_Of(ptFile->ucMode);
    printf("%s ptFile->pucName=%s ucMode=%s\n", "sd_openfile", ptFile->pucName, pcMode);
    // Skips "/mnt/" (5 characters), so pucName must already hold the root, a slash and the
    // requested name. Only the requested part is tested, since the full path always contains
    // slashes.
    const char *pcBase = ptFile->pucName + strlen(k_root) + 1;
    FILE *ptFp = Plain_Name(pcBase) ? FS_OS_Open(ptFile->pucName, pcMode) : nullptr;
    if (ptFp != nullptr) {
        // Only regular files: a directory or device opened by name is refused.
        struct stat tSt = {};
        // The check uses the opened stream rather than the path, so it describes the very object
        // that later reads and writes will use.
        if (fstat(fileno(ptFp), &tSt) != 0 || !S_ISREG(tSt.st_mode)) {
            fclose(ptFp);
            ptFp = nullptr;
        } else {
            ptFile->unFileSize = static_cast<u32>(tSt.st_size);
        }
    }
    if (ptFp == nullptr) {
        ptFile->pHandle = nullptr;
        printf("Open file %s failed! mode %s.\r\n", ptFile->pucName, pcMode);
        return -1;
    }
    ptFile->pHandle = ptFp;
    long lPos = ftell(ptFp);
    // Both indexes start at the stream's position, or at 0 if that cannot be told. Later read and
    // write requests bring their own index.
    ptFile->unIndxRd = ptFile->unIndxWr = lPos < 0 ? 0 : static_cast<u32>(lPos);
    printf("Open file %s ok, mode %s fp=%p\r\n", ptFile->pucName, pcMode, static_cast<void *>(ptFp));
    printf("unIndxWr=%d, unIndxRd=%d\n", static_cast<s32>(ptFile->unIndxWr), static_cast<s32>(ptFile->unIndxRd));
    return 1;
}

// Copies file bytes from unIndxRd into the burst buffer window. Returns 1 when the capped count
// was read, 2 when the end of the file cut it short and -1 on failure; *punCount becomes the
// number of bytes read and unIndxRd moves on by as much.
s32 sd_read2buf(CmdFileDesc *ptFile, u32 *punCount)
{
    if (ptFile->unBufStart > ptFile->unBufEnd) {
        printf("sd_read2buf(): Read buffer error!\r");
        *punCount = 0;
        return -1;
    }
    if (!Window_Ok(ptFile)) {
        printf("sd_read2buf(): Read buffer 0x%x..0x%x outside the burst buffer!\r\n", ptFile->unBufStart, ptFile->unBufEnd);
        *punCount = 0;
        return -1;
    }
    if (*punCount == 0) return 1;
    FILE *ptFp = static_cast<FILE *>(ptFile->pHandle);
    // Seeks only when the stream is not already at the wanted index, so consecutive reads continue
    // without one.
    if (ftell(ptFp) != static_cast<long>(ptFile->unIndxRd) && FS_OS_Seek(ptFp, ptFile->unIndxRd) != 0) {
        printf("sd_read2buf(): Seek to specified read point 0x%x failed!\r\n", ptFile->unIndxRd);
        *punCount = 0;
        return -1;
    }
    // The cap is the whole file size, not what is left after the read index. In a 1000-byte file,
    // 500 bytes wanted at index 900 stay 500, and the short read in the loop finds the end after
    // 100.
    u32 unN = *punCount < ptFile->unFileSize ? *punCount : ptFile->unFileSize;
    // Shortens the transfer to the window. The sum is 64-bit because a 32-bit one could wrap and
    // slip under the end address.
    if (static_cast<u64>(ptFile->unBufStart) + unN > ptFile->unBufEnd) unN = ptFile->unBufEnd - ptFile->unBufStart;
    // Turns the window's device address into an offset in the array; Window_Ok has already
    // confirmed that the range lies within it.
    u8 *pucDst = gtCmdBurstRxBuf + (ptFile->unBufStart - CMD_MEM_BURST_BASE);
    u32 unGot = 0;
    s32 nRet = 1;
    while (unGot < unN) {
        u32 unPiece = unN - unGot < CMD_FILE_PIECE ? unN - unGot : CMD_FILE_PIECE;
        size_t nRead = fread(pucDst + unGot, 1, unPiece, ptFp);
        unGot += static_cast<u32>(nRead);
        ptFile->unIndxRd += static_cast<u32>(nRead);
        if (nRead < unPiece) {
            if (feof(ptFp)) {
                ptFile->unEof = 1;
                nRet = 2;
            } else {
                // A short read before the end makes no progress: stop rather than loop.
                nRet = -1;
            }
            // Drops the stream's end and error marks, so a later read that needs no seek does not
            // start with them set. The descriptor's own unEof stays set until the descriptor is
            // cleared or a file is opened.
            clearerr(ptFp);
            break;
        }
    }
    *punCount = unGot;
    return nRet;
}

// Writes window bytes to the file at unIndxWr and returns 1, or -1 on failure. *punCount becomes
// the number of bytes accepted, which can be above zero on failure when the write stopped partway.
s32 sd_write2file(CmdFileDesc *ptFile, u32 *punCount)
{
    if (ptFile->unBufStart > ptFile->unBufEnd) {
        printf("sd_write2file(): Write buffer error!\r");
        *punCount = 0;
        return -1;
    }
    if (!Window_Ok(ptFile)) {
        printf("sd_write2file(): Write buffer 0x%x..0x%x outside the burst buffer!\r\n", ptFile->unBufStart,
               ptFile->unBufEnd);
        *punCount = 0;
        return -1;
    }
    if (*punCount == 0) return 1;
    u32 unN = *punCount;
    if (static_cast<u64>(ptFile->unBufStart) + unN > ptFile->unBufEnd) unN = ptFile->unBufEnd - ptFile->unBufStart;
    // The configured limit can only tighten the bound; CMD_FILE_INDEX_END holds however large that
    // limit is set.
    u64 ulLimit = g_sizeLimit < CMD_FILE_INDEX_END ? g_sizeLimit : CMD_FILE_INDEX_END;
    // A write over the limit is refused whole, not shortened. With a limit of 0x1000 and index
    // 0xF00, 0x100 bytes still fit exactly while 0x200 are refused. The test runs on the count
    // already cut to the window, and before the seek, so a refused request leaves the file
    // untouched.
    if (static_cast<u64>(ptFile->unIndxWr) + unN > ulLimit) {
        printf("sd_write2file(): Write of 0x%x bytes at 0x%x runs past the file limit 0x%llx!\r\n", unN,
               ptFile->unIndxWr, static_cast<unsigned long long>(ulLimit));
        *punCount = 0;
        return -1;
    }
    FILE *ptFp = static_cast<FILE *>(ptFile->pHandle);
    if (ftell(ptFp) != static_cast<long>(ptFile->unIndxWr) && FS_OS_Seek(ptFp, ptFile->unIndxWr) != 0) {
        printf("sd_write2file(): Seek to specified write point 0x%x failed!\r\n", ptFile->unIndxWr);
        *punCount = 0;
        return -1;
    }
    printf("unBufStart=0x%x, unBufEnd=0x%x\n", ptFile->unBufStart, ptFile->unBufEnd);
    const u8 *pucSrc = gtCmdBurstRxBuf + (ptFile->unBufStart - CMD_MEM_BURST_BASE);
    u32 unPut = 0;
    while (unPut < unN) {
        u32 unPiece = unN - unPut < CMD_FILE_PIECE ? unN - unPut : CMD_FILE_PIECE;
        size_t nWritten = fwrite(pucSrc + unPut, 1, unPiece, ptFp);
        unPut += static_cast<u32>(nWritten);
        // The index follows the bytes really accepted, so after a short write the answer tells the
        // peer how far the file got.
        ptFile->unIndxWr += static_cast<u32>(nWritten);
        if (nWritten < unPiece) {
            printf("sd_write2file(): Write to file %s failed!\r\n", ptFile->pucName);
            *punCount = unPut;
            return -1;
        }
    }
    *punCount = unPut;
    printf("sd_write2file(): 0x%x(%d) bytes written to file %s.\r\n", unPut, static_cast<s32>(unPut), ptFile->pucName);
    // The order matters: fflush passes stdio's buffered bytes to the system, and only then can
    // sync include them.
    fflush(ptFp);
    sync();
    printf("sd_write2file(): 0x%x(%d) bytes written to file %s.\r\n", unPut, static_cast<s32>(unPut), ptFile->pucName);
    return 1;
}

// Zero restores the default rather than blocking all writes.
void CmdFileSetSizeLimit(u64 ulBytes) { g_sizeLimit = ulBytes != 0 ? ulBytes : CMD_FILE_SIZE_LIMIT_DEFAULT; }
u64 CmdFileGetSizeLimit(void) { return g_sizeLimit; }

s32 sd_closefile(CmdFileDesc *ptFile)
{
    if (ptFile == nullptr || ptFile->pHandle == nullptr) return -1;
    sync();
    // unDirFlag decides how the untyped handle is closed, so it must still describe this handle;
    // the open handlers change it only after closing the old one.
    s32 nRc = ptFile->unDirFlag != 0 ? DIR_OS_Close(static_cast<DIR *>(ptFile->pHandle))
                                     : FS_OS_Close(static_cast<FILE *>(ptFile->pHandle));
    // Cleared even if the close reported an error, because a handle passed to close must not be
    // used again.
    ptFile->pHandle = nullptr;
    if (nRc != 0) return -1;
    printf("returun success.");
    return 1;
}

// Opens k_root for listing whatever directory the request names; the name only has to be present
// and not too long, and its bytes are sent back in the answer.
s32 CmdOpenDirAck(s32 nNew, CmdFileDesc *ptFile, CmdPkt *ptReq, CmdPkt *ptAck, pcap_t *ptLink)
{
    s32 nRet = 0;
    if (Resend_Stored(nNew, ptFile, ptReq, ptLink, "CmdOpenDirAck(): Ack Packet re-xfer error!\r", &nRet)) return nRet;
    if (!Words(ptReq, 2)) return -1;
    if (ptFile->pHandle != nullptr) sd_closefile(ptFile);
    ptFile->unMedia = ptReq->unMedia;
    ptFile->unFileId = CmdReqWord(ptReq, 1);
    // Signed on purpose of the test below: a request of 12 bytes gives -4 and counts as having no
    // name, where an unsigned result would wrap to a huge length.
    s32 nLen = static_cast<s32>(ptReq->unDataLen) - 16;
    s32 nStatus = -1;
    if (nLen <= 0) {
        printf("No directory name specified!\r");
    } else if (nLen > static_cast<s32>(CMD_FILE_REQ_NAME_MAX)) {
        printf("Input directory name too long! %d <> %d(Max)\r\n", nLen, CMD_FILE_REQ_NAME_MAX);
    } else {
        char pcName[CMD_FILE_REQ_NAME_MAX + 1];
        Take_Name(ptReq, nLen, pcName);
        size_t nCut = strlen(pcName);
        while (nCut > 0 && strchr(" \t\r\n", pcName[nCut - 1]) != nullptr) pcName[--nCut] = '\0';
        printf("open dir1 %s\n", pcName);
        snprintf(ptFile->pucName, sizeof(ptFile->pucName), "%s", k_root);
        ptFile->unNameLen = static_cast<u32>(strlen(k_root)) + 2;
        printf("open dir2 %s\n", ptFile->pucName);
        nStatus = sd_opendir(ptFile);
        ptFile->unDirFlag = 1;
    }
    // The first word tells the peer which operation is answered: 2 open directory, 4 read entry, 6
    // open file, 8 read, 10 write, 12 close. The second is the status, with -1 travelling as
    // 0xFFFFFFFF.
    const u32 punPara[4] = {2, static_cast<u32>(nStatus), 0, 0};
    nRet = File_Ack(ptFile, ptReq, ptAck, ptLink, punPara, nLen > 0 ? ptReq->pucData + 16 : nullptr,
                    nLen > 0 ? static_cast<u32>(nLen) : 0, 1, "CmdOpenDirAck(): Ack Packet xfer error!\r");
    printf("%s exit\n", "CmdOpenDirAck");
    return nRet;
}

s32 CmdReadDirAck(s32 nNew, CmdFileDesc *ptFile, CmdPkt *ptReq, CmdPkt *ptAck, pcap_t *ptLink)
{
    s32 nRet = 0;
    if (Resend_Stored(nNew, ptFile, ptReq, ptLink, "CmdReadDirAck(): Ack Packet re-xfer error!\r", &nRet)) return nRet;
    if (!Words(ptReq, 3)) return -1;
    // With nothing open the request gets no file answer at all, while an open file in place of a
    // directory is answered with status -1.
    if (ptFile->pHandle == nullptr) {
        printf("CmdReadDirAck(): Input buffer empty!\r");
        return -1;
    }
    // Only echoed in the answer; it does not position the listing, whose entries come in the order
    // of the directory stream.
    ptFile->unIndxRd = CmdReqWord(ptReq, 2);
    // The item is built in place in the answer frame, behind the packet header and the four answer
    // words (16 bytes), which is why File_Ack gets no data pointer and a copy flag of 0. This
    // overwrites the stored answer, so the repeat check has to come before it.
    u8 *pucItem = ptFile->ptAckBuf->pucPkt + CMD_PKT_HDR_SIZE + 16;
    u32 unItemLen = 0;
    s32 nStatus;
    if (ptFile->unDirFlag == 0) {
        // A file is open, not a directory: its stream is no directory stream.
        printf("CmdReadDirAck(): Input buffer empty!\r");
        nStatus = -1;
    } else {
        nStatus = sd_readdir(ptFile, pucItem, &unItemLen);
    }
    // At the end of the directory or on failure the answer carries its four words and no item.
    if (nStatus != 1) unItemLen = 0;
    const u32 punPara[4] = {4, static_cast<u32>(nStatus), 0, ptFile->unIndxRd};
    return File_Ack(ptFile, ptReq, ptAck, ptLink, punPara, nullptr, unItemLen, 0,
                    "CmdReadDirAck(): Ack Packet xfer error!\r");
}

s32 CmdOpenFileAck(s32 nNew, CmdFileDesc *ptFile, CmdPkt *ptReq, CmdPkt *ptAck, pcap_t *ptLink)
{
    s32 nRet = 0;
    if (Resend_Stored(nNew, ptFile, ptReq, ptLink, "CmdOpenFileAck(): Ack Packet re-xfer error!\r", &nRet)) return nRet;
    if (!Words(ptReq, 3)) return -1;
    // The old handle is closed before anything is known about the new name, so a failed open
    // leaves nothing open. It also has to precede the reset of unDirFlag, which the close still
    // needs.
    if (ptFile->pHandle != nullptr) sd_closefile(ptFile);
    ptFile->unMedia = ptReq->unMedia;
    ptFile->unFileId = CmdReqWord(ptReq, 1);
    ptFile->ucMode = CmdReqWord(ptReq, 2);
    ptFile->unDirFlag = 0;
    ptFile->unEof = 0;
    ptFile->unFileSize = 0;
    s32 nLen = static_cast<s32>(ptReq->unDataLen) - 16;
    s32 nStatus = -1;
    if (nLen <= 0) {
        printf("No file name specified! 8.3 format required.\r");
    } else if (nLen > static_cast<s32>(CMD_FILE_REQ_NAME_MAX)) {
        printf("Input file name too long! 8.3 format required. %d <> %d(Max)\r\n", nLen, CMD_FILE_REQ_NAME_MAX);
    } else {
        char pcName[CMD_FILE_REQ_NAME_MAX + 1];
        Take_Name(ptReq, nLen, pcName);
        printf("%s pucName=%s\n", "CmdOpenFileAck", pcName);
        snprintf(ptFile->pucName, sizeof(ptFile->pucName), "%s/%s", k_root, pcName);
        ptFile->unNameLen = static_cast<u32>(nLen) + 7;
        nStatus = sd_openfile(ptFile);
    }
    // The last word is the file size on success and 0 otherwise.
    const u32 punPara[4] = {6, static_cast<u32>(nStatus), 0, nStatus == 1 ? ptFile->unFileSize : 0};
    nRet = File_Ack(ptFile, ptReq, ptAck, ptLink, punPara, nullptr, 0, 1, "CmdOpenFileAck(): Ack Packet xfer error!\r");
    printf("%s exit\n", "CmdOpenFileAck");
    return nRet;
}

namespace {

// What a read and a write request differ in: their answer code, the file index they carry, the
// transfer itself and their messages.
struct file_transfer_t {
    const char *name;
    u32 ackCode;
    // A pointer to member lets the shared handler set and report either the read or the write
    // index of the descriptor it is given.
    u32 CmdFileDesc::*index;
    s32 (*transfer)(CmdFileDesc *, u32 *);
    bool printSize;
    const char *resendError, *notOpen, *sendError;
};

constexpr file_transfer_t k_readTransfer = {"CmdReadFileAck", 8, &CmdFileDesc::unIndxRd, sd_read2buf, true,
                                            "CmdReadFileAck(): Ack Packet re-xfer error!\r",
                                            "CmdReadFileAck(): Input buffer empty or file not opened!\r",
                                            "CmdReadFileAck(): Ack Packet xfer error!\r"};
constexpr file_transfer_t k_writeTransfer = {"CmdWriteFileAck", 10, &CmdFileDesc::unIndxWr, sd_write2file, false,
                                             "CmdWriteFileAck(): Ack Packet re-xfer error!\r",
                                             "CmdWriteFileAck(): Input buffer empty or file not opened!\r",
                                             "CmdWriteFileAck(): Ack Packet xfer error!\r"};

// Serves both read and write. Request words 2 to 5 are the file index, the byte count and the
// start and end of the burst buffer window; the file data itself is in neither the request nor the
// answer.
s32 File_Transfer_Ack(const file_transfer_t &op, s32 nNew, CmdFileDesc *ptFile, CmdPkt *ptReq, CmdPkt *ptAck,
                      pcap_t *ptLink)
{
    s32 nRet = 0;
    if (Resend_Stored(nNew, ptFile, ptReq, ptLink, op.resendError, &nRet)) return nRet;
    if (!Words(ptReq, 6)) return -1;
    if (ptFile->pHandle == nullptr) {
        printf("%s", op.notOpen);
        return -1;
    }
    u32 unCount = CmdReqWord(ptReq, 3);
    s32 nStatus;
    // The handle is a directory stream here and must not reach the file functions; the request is
    // answered with status -1 and count 0.
    if (ptFile->unDirFlag != 0) {
        printf("%s", op.notOpen);
        nStatus = -1;
        unCount = 0;
    } else {
        ptFile->*op.index = CmdReqWord(ptReq, 2);
        ptFile->unBufStart = CmdReqWord(ptReq, 4);
        ptFile->unBufEnd = CmdReqWord(ptReq, 5);
        if (op.printSize) printf("unDatSize=%d\n", static_cast<s32>(unCount));
        // Replaces unCount with the bytes moved and advances the index, so both are put in the
        // answer only afterwards.
        nStatus = op.transfer(ptFile, &unCount);
    }
    u8 pucCount[4];
    Put_U32(pucCount, unCount);
    // Asking for 500 bytes at index 900 of a 1000-byte file, with a large enough window, answers
    // 8, 2, 0, 1000 and a data part holding the count 100.
    const u32 punPara[4] = {op.ackCode, static_cast<u32>(nStatus), 0, ptFile->*op.index};
    nRet = File_Ack(ptFile, ptReq, ptAck, ptLink, punPara, pucCount, 4, 1, op.sendError);
    printf("%s exit\n", op.name);
    return nRet;
}

}  // namespace

s32 CmdReadFileAck(s32 nNew, CmdFileDesc *ptFile, CmdPkt *ptReq, CmdPkt *ptAck, pcap_t *ptLink)
{
    return File_Transfer_Ack(k_readTransfer, nNew, ptFile, ptReq, ptAck, ptLink);
}

// The bytes to write must already lie in the burst buffer window when this request arrives.
s32 CmdWriteFileAck(s32 nNew, CmdFileDesc *ptFile, CmdPkt *ptReq, CmdPkt *ptAck, pcap_t *ptLink)
{
    return File_Transfer_Ack(k_writeTransfer, nNew, ptFile, ptReq, ptAck, ptLink);
}

s32 CmdCloseFileAck(s32 nNew, CmdFileDesc *ptFile, CmdPkt *ptReq, CmdPkt *ptAck, pcap_t *ptLink)
{
    s32 nRet = 0;
    // The repeat check must stand before the handle check: the first close has already dropped the
    // handle, and a repeated request would otherwise be rejected instead of getting its answer
    // again.
    if (Resend_Stored(nNew, ptFile, ptReq, ptLink, "CmdCloseFileAck(): Ack Packet re-xfer error!\r", &nRet)) return nRet;
    if (ptFile->pHandle == nullptr) {
        printf("CmdCloseFileAck(): Input buffer empty or file not opened!\r");
        return -1;
    }
    s32 nStatus = sd_closefile(ptFile);
    const u32 punPara[4] = {12, static_cast<u32>(nStatus), 0, 0};
    nRet = File_Ack(ptFile, ptReq, ptAck, ptLink, punPara, nullptr, 0, 1, "CmdCloseFileAck(): Ack Packet xfer error!\r");
    // Comes last, after the status was taken and sent. The answer buffer and the stored packet id
    // survive it, so a repeated close can still be served.
    CmdClrFileDescriptor(ptFile);
    printf("%s exit\n", "CmdCloseFileAck");
    return nRet;
}

// Picks the handler by the first request word and returns its result. nNew above 0 marks a request
// as new; with any other value the handlers may resend the stored answer.
s32 CmdIfFileAck(s32 nNew, CmdPkt *ptReq, CmdPkt *ptAck, s32 nVerbose, pcap_t *ptLink)
{
    (void)nVerbose;
    if (ptReq == nullptr || gptCurFile == nullptr || gptCurFile->ptAckBuf == nullptr) return -1;
    u32 unSub = CmdReqWord(ptReq, 0);
    switch (unSub) {
    case FILE_OPENDIR:
        return CmdOpenDirAck(nNew, gptCurFile, ptReq, ptAck, ptLink);
    case FILE_GETDIRITEM:
        return CmdReadDirAck(nNew, gptCurFile, ptReq, ptAck, ptLink);
    case FILE_OPEN:
        return CmdOpenFileAck(nNew, gptCurFile, ptReq, ptAck, ptLink);
    case FILE_READ:
        return CmdReadFileAck(nNew, gptCurFile, ptReq, ptAck, ptLink);
    case FILE_WRITE:
        return CmdWriteFileAck(nNew, gptCurFile, ptReq, ptAck, ptLink);
    case FILE_CLOSE:
        return CmdCloseFileAck(nNew, gptCurFile, ptReq, ptAck, ptLink);
    default:
        break;
    }
    // An unknown subcommand is answered with all ones as code and status. This answer does not go
    // through File_Ack, so the record of the stored file answer stays as it was.
    u32 punPara[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0};
    CmdPkt tAck = {};
    tAck.unMedia = ptReq->unMedia;
    tAck.nIdMode = 2;
    tAck.unPktId = ptReq->unPktId;
    tAck.unCmdId = CMD_FILE_ACK_ID;
    tAck.punPara = punPara;
    tAck.nParaNum = 4;
    tAck.nCopy = 1;
    s32 nRet = CmdAckXfer(&tAck, ptLink);
    printf("Unknown file command %d on packet %d!\r\n", static_cast<s32>(unSub), static_cast<s32>(ptReq->unPktId));
    return nRet;
}
