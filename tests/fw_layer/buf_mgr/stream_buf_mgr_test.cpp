// Stream buffer managers on the simulated board: the reserved buffer, an internal stream's own
// buffers, imported application buffers (lookup by key, the free count, the import slots, the
// application's descriptor), a frame through the video node, and destruction with a buffer lent.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "isp_core_v4l.h"
#include "isp_hw_buf_allocator.h"
#include "isp_mem_m4.h"
#include "log.h"
#include "mem/sim_mem_test.h"
#include "sim_test.h"
#include "sim_video.h"
#include "stream_buf_mgr.h"
#include "test_text.h"

namespace {

// 0x18 is 24 in decimal, which is how the creation log prints it ("outport 24").
constexpr u32 k_port = 0x18;
constexpr u32 k_width = 64, k_height = 32;
// 64 * 32 * 3 / 2 = 3072 bytes: 2048 of luma plus 1024 of interleaved chroma at half resolution in
// both directions.
constexpr u32 k_size = k_width * k_height * 3 / 2;  // NV12

// The search resumes one character after the previous hit, so each occurrence counts once. Text
// without a hit, the empty string included, gives 0.
size_t Count_If_Leak_Lines(const std::string &text)
{
    size_t n = 0;
    for (size_t pos = text.find("Leak !"); pos != std::string::npos; pos = text.find("Leak !", pos + 1)) n++;
    return n;
}

// An output stream of the application: video node on an ISP port, buffers imported per frame.
stream_info_t Output_Info(u32 cam, u32 stream, u8 reserved = 1)
{
    // Value initialisation leaves every field not assigned below at zero.
    stream_info_t info{};
    info.camId = static_cast<u16>(cam);
    info.streamId = static_cast<u16>(stream);
    info.width = k_width;
    info.height = k_height;
    info.format = 0;
    // With imported buffers this number allocates nothing by itself: the first test finds a single
    // allocation, the reserved buffer, although the description says 5.
    info.maxBufNum = 5;
    info.reservedBuf = reserved;
    info.allocType = STREAM_ALLOC_CMA_VIDEO;
    info.outPort = k_port;
    return info;
}

// An internal stream without port that allocates its own buffers (a command pool's shape).
stream_info_t Internal_Info(u32 cam, u32 stream, u32 count, u32 allocType = STREAM_ALLOC_MEM)
{
    // outPort stays zero from the value initialisation, and the manager then has no video node
    // (pNode is null).
    stream_info_t info{};
    info.camId = static_cast<u16>(cam);
    info.streamId = static_cast<u16>(stream);
    // 4096 x 1 in plain bytes gives a stream size of 4096, which InternalStreamLendsItsOwnBuffers
    // checks.
    info.width = 4096;
    info.height = 1;
    info.format = 11;  // plain bytes
    info.maxBufNum = count;
    info.allocType = allocType;
    return info;
}

// An application buffer: a dma-buf of the heap, as the device's pools make them.
struct App_Buf {
    hw_buf_t hw{};
    u32 id = 0;
};

// Shared fixture. Create and Make_Apps record what a test makes, and TearDown undoes it in
// dependency order: managers first, as their imports may still map application memory, then the
// application buffers, then the checks that no video node or allocation survived. A test therefore
// has to give lent buffers back before it ends, because destruction with one outstanding times
// out.
class StreamBufMgr : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The level word holds four bits per module. The constant sets the low thirteen to 4, and
        // the OR makes the LOG_FW field 5 (4 | 5 = 5). This has to come before the first manager
        // is created, because tests search the log for creation messages.
        Log_To_Test_File("bufmgr.log", 0x4444444444444ul | (0x5ul << (4 * LOG_FW)));
    }
    void TearDown() override
    {
        // The loop variable is a reference to the pointer in the vector, so Destroy gets the
        // address of the stored handle and clears it there on success.
        for (stream_buf_mgr_t *&mgr : managers) {
            if (mgr != nullptr) {
                EXPECT_EQ(Stream_Buf_Mgr_Destroy(&mgr), 0);
            }
        }
        hw_buf_allocator_t *wrapper = Get_Hw_Buf_Ops_Wapper();
        for (App_Buf &app : apps) {
            hw_buf_release_req_t rel = {&app.hw, 0};
            EXPECT_EQ(wrapper->Release(wrapper, &rel), 0);
        }
        // This holds only once the managers are gone, since a manager with an output port keeps
        // its node acquired.
        for (v4l_core_t *node : g_pV4lCoreTbl) EXPECT_EQ(node, nullptr) << "a video node was left acquired";
        EXPECT_TRUE(Sim_Test_Mem_Allocations().empty()) << "a buffer was left allocated";
        Isp_PL_Buffer_Test_Reset();
        Isp_Hw_Buf_Test_Reset();  // the memory layer's device descriptors, before the leak check
        Log_Test_Reset();
    }
    static std::string Log_Text() { return Log_File_Text("bufmgr.log"); }
    // Reads the file again on every call and looks for a substring. A match says that the message
    // was written at some point, not that the preceding statement wrote it.
    static bool Logged(const std::string &what) { return Log_Text().find(what) != std::string::npos; }

    // The vector keeps its own copy of the pointer. A test that destroys the manager itself must
    // also drop that copy, or TearDown would destroy it a second time;
    // DestroyReleasesImportsStillListed does so with managers.clear(). A failed creation is not
    // recorded.
    stream_buf_mgr_t *Create(const stream_info_t &info)
    {
        stream_buf_mgr_t *mgr = Stream_Buf_Mgr_Create(&info);
        if (mgr != nullptr) managers.push_back(mgr);
        return mgr;
    }
    void Make_Apps(u32 n)
    {
        // The vector gets its final size before any address is taken, because the allocation
        // requests point into its elements and import records keep &apps[i]. Growing it while
        // imports exist could move the elements and leave those pointers dangling.
        apps.resize(n);
        hw_buf_allocator_t *wrapper = Get_Hw_Buf_Ops_Wapper();
        for (u32 i = 0; i < n; i++) {
            apps[i].id = i;
            hw_buf_alloc_req_t req = {k_size, 1, 0, "app", HW_ALLOC_TYPE_DMA_HEAP, &apps[i].hw};
            // A fatal assertion in a helper leaves just the helper; the calling test goes on.
            ASSERT_EQ(wrapper->Alloc(wrapper, &req), 0);
        }
    }
    // The context's import record of application buffer a for (camera, stream, frame).
    stream_buf_import_t Import_Of(const stream_buf_mgr_t *mgr, App_Buf &app, u32 frame, u32 bufId)
    {
        stream_buf_import_t rec{};
        rec.camId = mgr->streamInfo.camId;
        rec.streamId = mgr->streamInfo.streamId;
        rec.frameId = frame;
        rec.bufId = bufId;
        // The descriptor travels as an unsigned value, so -1 becomes 0xFFFFFFFF.
        // RefusedImportsGiveTheirSlotBack uses that to present an import without a dma-buf.
        rec.priv = static_cast<u32>(app.hw.fd);
        rec.mapped = HW_ALLOC_TYPE_DMA_HEAP;
        rec.addr = app.hw.virtAddr;
        // This pointer comes back in the taken buffer and in the result of Release, which is how
        // the tests tell which application buffer a record stood for.
        rec.pAppBuf = &app;
        return rec;
    }
    // Adds up the isFree flags, which relies on them being 0 or 1. The slots are read without a
    // lock, so the tests call this when no other thread is importing or releasing.
    static u32 Free_Slots(const stream_buf_mgr_t *mgr)
    {
        u32 n = 0;
        for (u32 i = 0; i < STREAM_BUF_IMPORT_NUM; i++) n += mgr->pImportSlots[i].isFree;
        return n;
    }

    std::vector<stream_buf_mgr_t *> managers;
    std::vector<App_Buf> apps;
};

}  // namespace

// The reserved buffer can be handed out any number of times: Get with flag 1 returns the same
// pointer, leaves it in its list and leaves its state FREE. That is why no Return follows here.
TEST_F(StreamBufMgr, GetWithFlagOneRepeatsTheReservedBuffer)
{
    stream_buf_mgr_t *mgr = Create(Output_Info(0, 0));
    ASSERT_NE(mgr, nullptr);
    EXPECT_TRUE(Logged("Stream_Buf_Mgr_Create camid 0  streamid 0  outport 24  res 0"));
    // The size of the format is in the manager's description.
    EXPECT_EQ(mgr->streamInfo.size, k_size);
    // The two NV12 components count as one contiguous plane, so plane 0 has the full 3072 bytes.
    EXPECT_EQ(mgr->streamInfo.planeNum, 1u);
    EXPECT_EQ(mgr->streamInfo.planeSize[0], k_size);
    EXPECT_EQ(mgr->camStreamId, 0u);
    ASSERT_NE(mgr->pStreamIf, nullptr);
    ASSERT_NE(mgr->pStreamIf->pNode, nullptr);

    stream_buf_t *first = mgr->Get(mgr, 1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->reserved, 1);
    EXPECT_EQ(first->state, STREAM_BUF_STATE_FREE);
    EXPECT_EQ(first->pOwner, mgr);
    EXPECT_EQ(first->pStreamInfo, &mgr->streamInfo);
    for (int i = 0; i < 3; i++) EXPECT_EQ(mgr->Get(mgr, 1), first);
    // Still one entry after four calls: Get reads the list without removing from it.
    EXPECT_EQ(mgr->pReservedBufList->Length(mgr->pReservedBufList), 1u);
    // It is the video node's reserved buffer, a CMA video buffer of the stream's size, and the
    // description kept its own count and type.
    EXPECT_EQ(mgr->pStreamIf->pNode->pReservedBuffer, first);
    auto allocs = Sim_Test_Mem_Allocations();
    ASSERT_EQ(allocs.size(), 1u);
    EXPECT_EQ(allocs[0].kind, SIM_MEM_KIND_CMA);
    EXPECT_EQ(allocs[0].size, k_size);
    // Creating the single reserved buffer must not overwrite the caller's description with a count
    // of 1.
    EXPECT_EQ(mgr->streamInfo.maxBufNum, 5u);
    EXPECT_EQ(mgr->streamInfo.allocType, static_cast<u32>(STREAM_ALLOC_CMA_VIDEO));

    // Flag 0 never hands out the reserved buffer; an output stream has none of its own.
    EXPECT_EQ(mgr->Get(mgr, 0), nullptr);
    EXPECT_TRUE(Logged("No free buffers for bufMgr"));
}

// Follows the free list and freeBufNum through a full cycle: three buffers out, the list empty,
// one back, a refused second return, and all of them back so that TearDown can destroy the
// manager.
TEST_F(StreamBufMgr, InternalStreamLendsItsOwnBuffers)
{
    stream_buf_mgr_t *mgr = Create(Internal_Info(2, 32, 3));
    ASSERT_NE(mgr, nullptr);
    EXPECT_TRUE(Logged("Stream_Buf_Mgr_Create camid 2  streamid 32  res 0"));
    EXPECT_EQ(mgr->pStreamIf->pNode, nullptr);
    EXPECT_EQ(mgr->streamInfo.freeBufNum, 3u);
    EXPECT_EQ(mgr->streamInfo.size, 4096u);
    EXPECT_TRUE(Logged("allocate 3(3) buffers success"));

    std::vector<stream_buf_t *> taken;
    for (u32 i = 0; i < 3; i++) {
        stream_buf_t *b = mgr->Get(mgr, 0);
        ASSERT_NE(b, nullptr);
        // The list hands buffers out from its head, so a fresh manager lends ids 0, 1, 2 in that
        // order.
        EXPECT_EQ(b->bufId, i);
        EXPECT_EQ(b->state, STREAM_BUF_STATE_TAKEN);
        EXPECT_NE(b->addr, 0u);
        EXPECT_EQ(b->pOwner, mgr);
        // The count drops with each loan: 2 after the first Get, then 1, then 0.
        EXPECT_EQ(mgr->streamInfo.freeBufNum, 2 - i);
        taken.push_back(b);
    }
    EXPECT_EQ(mgr->Get(mgr, 0), nullptr);
    // Flag 1 without a reserved buffer takes from the free list like flag 0.
    EXPECT_EQ(mgr->Get(mgr, 1), nullptr);

    EXPECT_EQ(mgr->Return(mgr, taken[1]), 0);
    EXPECT_EQ(taken[1]->state, STREAM_BUF_STATE_FREE);
    EXPECT_EQ(mgr->streamInfo.freeBufNum, 1u);
    // A free buffer cannot be returned again.
    EXPECT_EQ(mgr->Return(mgr, taken[1]), RET_BAD_VALUE);
    EXPECT_EQ(mgr->streamInfo.freeBufNum, 1u);
    EXPECT_EQ(mgr->pFreeBufList->Length(mgr->pFreeBufList), 1u);
    // taken[1] is the one free buffer, so Get has to return it. Afterwards all three are out
    // again, and the loop below can return each one exactly once.
    EXPECT_EQ(mgr->Get(mgr, 1), taken[1]);
    for (stream_buf_t *b : taken) EXPECT_EQ(mgr->Return(mgr, b), 0);
    EXPECT_EQ(mgr->streamInfo.freeBufNum, 3u);
}

// The key is built from camera, stream and frame; the buffer id is not part of it. Two imports of
// frame 7 thus share a key, and list order decides between them whichever id is asked for.
TEST_F(StreamBufMgr, ImportsOfOneKeyAreTakenFirstInListWhateverTheId)
{
    stream_buf_mgr_t *mgr = Create(Output_Info(1, 2, 0));
    ASSERT_NE(mgr, nullptr);
    Make_Apps(2);
    const u64 key = Stream_Buf_Key(1, 2, 7);
    struct Case {
        const char *what;
        bool byRelease;
    } cases[] = {{"Get_By_ID", false}, {"Release", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        stream_buf_import_t a = Import_Of(mgr, apps[0], 7, 1);
        stream_buf_import_t b = Import_Of(mgr, apps[1], 7, 2);
        ASSERT_EQ(mgr->Import(mgr, &a), 0);
        ASSERT_EQ(mgr->Import(mgr, &b), 0);
        if (!c.byRelease) {
            // Asked for id 2, given the first record with the key: id 1.
            stream_buf_t *got = mgr->Get_By_ID(mgr, key, 2);
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(got->bufId, 1u);
            EXPECT_EQ(got->pAppBuf, &apps[0]);
            EXPECT_EQ(got->state, STREAM_BUF_STATE_TAKEN);
            EXPECT_NE(got->addr, 0u);  // the import's own mapping of the application's memory
            // Return appends at the tail. From [1, 2], taking 1 leaves [2] and returning it gives
            // [2, 1], so the next lookup meets id 2 although it asks for id 1.
            EXPECT_EQ(mgr->Return(mgr, got), 0);
            // Back at the end of the list: the next lookup finds id 2.
            stream_buf_t *next = mgr->Get_By_ID(mgr, key, 1);
            ASSERT_NE(next, nullptr);
            EXPECT_EQ(next->bufId, 2u);
            EXPECT_EQ(mgr->Return(mgr, next), 0);
        } else {
            stream_buf_release_t r = mgr->Release(mgr, key, 2);
            EXPECT_EQ(r.status, STREAM_BUF_RELEASE_FOUND);
            EXPECT_EQ(r.found, 1u);
            // The result carries the id of the record found, 1, and not the requested 2.
            EXPECT_EQ(r.bufId, 1u);
            EXPECT_EQ(r.pAppBuf, &apps[0]);
            EXPECT_EQ(r.priv, static_cast<u32>(apps[0].hw.fd));
        }
        // Empty the list again.
        while (mgr->Release(mgr, key, 0).status == STREAM_BUF_RELEASE_FOUND) {
        }
        // The Get_By_ID case leaves two records for the loop above to remove; the Release case
        // leaves one, as it has already taken id 1. Both must end empty, or leftovers with the
        // same key would disturb the next round.
        EXPECT_EQ(mgr->pFreeBufList->Length(mgr->pFreeBufList), 0u);
        EXPECT_EQ(Free_Slots(mgr), STREAM_BUF_IMPORT_NUM);
    }
    // An absent key finds nothing.
    EXPECT_EQ(mgr->Get_By_ID(mgr, Stream_Buf_Key(1, 2, 8), 0), nullptr);
    // When nothing matches, the result echoes the request: the id passed in (3) and the frame
    // number unpacked from the key (8).
    stream_buf_release_t none = mgr->Release(mgr, Stream_Buf_Key(1, 2, 8), 3);
    EXPECT_EQ(none.status, STREAM_BUF_RELEASE_NOT_FOUND);
    EXPECT_EQ(none.found, 0u);
    EXPECT_EQ(none.bufId, 3u);
    EXPECT_EQ(none.frameId, 8u);
}

// An import that kept its slot would use up the pool after a few frames, and a further Import
// would then block. Running three times as many frames as there are slots exposes that, and the
// slot count is checked after each frame.
TEST_F(StreamBufMgr, ImportCyclesLeaveTheFreeCountAndGiveTheSlotBack)
{
    stream_buf_mgr_t *mgr = Create(Output_Info(0, 1));
    ASSERT_NE(mgr, nullptr);
    Make_Apps(1);
    // More frames than slots, one at a time as the context does it.
    for (u32 frame = 0; frame < 3 * STREAM_BUF_IMPORT_NUM; frame++) {
        SCOPED_TRACE(frame);
        stream_buf_import_t rec = Import_Of(mgr, apps[0], frame, 0);
        ASSERT_EQ(mgr->Import(mgr, &rec), 0);
        // freeBufNum counts the manager's own buffers. An import sits in the same free list
        // without being counted, so taking it must not decrement the unsigned zero.
        EXPECT_EQ(mgr->streamInfo.freeBufNum, 0u);
        u64 key = Stream_Buf_Key(0, 1, frame);
        stream_buf_t *b = mgr->Get_By_ID(mgr, key, 0);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(mgr->streamInfo.freeBufNum, 0u);  // not 0xFFFFFFFF
        ASSERT_EQ(mgr->Return(mgr, b), 0);
        EXPECT_EQ(mgr->streamInfo.freeBufNum, 0u);
        ASSERT_EQ(mgr->Release(mgr, key, 0).status, STREAM_BUF_RELEASE_FOUND);
        EXPECT_EQ(Free_Slots(mgr), STREAM_BUF_IMPORT_NUM);
    }
}

// The loop makes more failing imports than there are slots. If a failure kept its slot, a later
// Import would wait for a release that never comes.
TEST_F(StreamBufMgr, RefusedImportsGiveTheirSlotBack)
{
    stream_buf_mgr_t *mgr = Create(Output_Info(0, 0));
    ASSERT_NE(mgr, nullptr);
    Make_Apps(1);
    for (u32 i = 0; i < STREAM_BUF_IMPORT_NUM + 3; i++) {
        stream_buf_import_t bad = Import_Of(mgr, apps[0], i, 0);
        bad.priv = static_cast<u32>(-1);  // no dma-buf
        EXPECT_NE(mgr->Import(mgr, &bad), 0);
    }
    EXPECT_EQ(Free_Slots(mgr), STREAM_BUF_IMPORT_NUM);
    EXPECT_EQ(mgr->pFreeBufList->Length(mgr->pFreeBufList), 0u);
    // The first refused import was for frame 0, so this lookup shows that a failed import is not
    // left in the list.
    EXPECT_EQ(mgr->Get_By_ID(mgr, Stream_Buf_Key(0, 0, 0), 0), nullptr);
    // A good import still goes through.
    stream_buf_import_t good = Import_Of(mgr, apps[0], 50, 0);
    EXPECT_EQ(mgr->Import(mgr, &good), 0);
    EXPECT_EQ(mgr->Release(mgr, Stream_Buf_Key(0, 0, 50), 0).status, STREAM_BUF_RELEASE_FOUND);
}

TEST_F(StreamBufMgr, ReleaseLeavesTheApplicationsDescriptorOpen)
{
    stream_buf_mgr_t *mgr = Create(Output_Info(0, 0));
    ASSERT_NE(mgr, nullptr);
    Make_Apps(1);
    // Copied once so that both rounds compare with the same number. The second round imports
    // through that descriptor again after the first release.
    const s32 fd = apps[0].hw.fd;
    for (u32 frame = 0; frame < 2; frame++) {
        SCOPED_TRACE(frame);
        stream_buf_import_t rec = Import_Of(mgr, apps[0], frame, 0);
        ASSERT_EQ(mgr->Import(mgr, &rec), 0);
        ASSERT_EQ(mgr->Release(mgr, Stream_Buf_Key(0, 0, frame), 0).status, STREAM_BUF_RELEASE_FOUND);
        bool open = false;
        for (const sim_open_desc_t &d : Sim_Test_Open_Descriptors()) open = open || d.fd == fd;
        EXPECT_TRUE(open) << "the application's dma-buf descriptor was closed";
        // The import's mapping and registration are gone; the application's own remain.
        auto allocs = Sim_Test_Mem_Allocations();
        for (const sim_mem_alloc_info_t &a : allocs) {
            // Other allocations, such as the stream's reserved buffer, are not of interest here.
            if (a.fd != fd) continue;
            EXPECT_EQ(a.registrations, 1u);
            EXPECT_EQ(a.mappings, 1u);
        }
    }
}

// Fills the slots with frames 100 to 108 (ids 0 to 8), starts one more import on a second thread,
// and shows that it blocks until a release frees a slot and then reuses that slot.
TEST_F(StreamBufMgr, TenthImportWaitsUntilARelease)
{
    stream_buf_mgr_t *mgr = Create(Output_Info(0, 0));
    ASSERT_NE(mgr, nullptr);
    // One buffer per slot and one for the waiting import, so no application buffer is imported
    // twice at a time.
    Make_Apps(STREAM_BUF_IMPORT_NUM + 1);
    for (u32 i = 0; i < STREAM_BUF_IMPORT_NUM; i++) {
        stream_buf_import_t rec = Import_Of(mgr, apps[i], 100 + i, i);
        ASSERT_EQ(mgr->Import(mgr, &rec), 0);
    }
    EXPECT_EQ(Free_Slots(mgr), 0u);

    std::atomic<bool> started{false}, done{false};
    // Starts at 1, so a later 0 can only be the return value of Import.
    std::atomic<s32> result{1};
    std::thread importer([&] {
        stream_buf_import_t rec = Import_Of(mgr, apps[STREAM_BUF_IMPORT_NUM], 200, 0);
        started = true;
        // The result is stored before done is set, so whoever sees done also sees the result.
        result = mgr->Import(mgr, &rec);
        done = true;
    });
    ASSERT_TRUE(Wait_Until([&] { return started.load(); }));
    // It must still be waiting a while later: nothing frees a slot.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());

    // Frame 104 was imported with i = 4. Its stream buffer is remembered before the release so
    // that the pointer can be compared once the slot has been refilled. With the slots full and
    // the importer blocked, nothing changes them during this search.
    stream_buf_t *held = nullptr;
    for (u32 i = 0; i < STREAM_BUF_IMPORT_NUM; i++) {
        if (mgr->pImportSlots[i].pStreamBuf->frameId == 104) held = mgr->pImportSlots[i].pStreamBuf;
    }
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(mgr->Release(mgr, Stream_Buf_Key(0, 0, 104), 4).status, STREAM_BUF_RELEASE_FOUND);
    EXPECT_TRUE(Wait_Until([&] { return done.load(); }));
    importer.join();
    EXPECT_EQ(result.load(), 0);
    // The freed slot took the new frame.
    EXPECT_EQ(held->frameId, 200u);
    EXPECT_EQ(mgr->Get_By_ID(mgr, Stream_Buf_Key(0, 0, 200), 0), held);
    EXPECT_EQ(mgr->Return(mgr, held), 0);
    // Frame 104 is absent because it was released above; frame 200 took its place. That makes nine
    // releases for nine occupied slots.
    for (u32 frame : {100u, 101u, 102u, 103u, 105u, 106u, 107u, 108u, 200u}) {
        EXPECT_EQ(mgr->Release(mgr, Stream_Buf_Key(0, 0, frame), 0).status, STREAM_BUF_RELEASE_FOUND) << frame;
    }
}

// The order matters: import, take by key, queue to the node, start streaming, complete, dequeue,
// return, release. The buffer that comes back must be the very object that was queued.
TEST_F(StreamBufMgr, AFrameTravelsThroughTheVideoNode)
{
    stream_buf_mgr_t *mgr = Create(Output_Info(3, 0));
    ASSERT_NE(mgr, nullptr);
    Make_Apps(1);
    isp_stream_if_t *sif = nullptr;
    ASSERT_EQ(mgr->Get_If(mgr, &sif), 0);
    EXPECT_EQ(sif, mgr->pStreamIf);

    stream_buf_import_t rec = Import_Of(mgr, apps[0], 7, 0);
    ASSERT_EQ(mgr->Import(mgr, &rec), 0);
    const u64 key = Stream_Buf_Key(3, 0, 7);
    stream_buf_t *b = mgr->Get_By_ID(mgr, key, 0);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(mgr->HW_Enqueue(mgr, b), 0);
    ASSERT_EQ(ISP_Core_V4l_Stream_On(3, 0), 0);
    // On a stream with a video node this counts finished buffers, not queued ones: one buffer is
    // queued, yet the count is 0 and Dequeue has nothing to give.
    EXPECT_EQ(mgr->HW_Queryqueue(mgr), 0u);
    EXPECT_EQ(mgr->HW_Dequeue(mgr, key, 0), nullptr);

    ASSERT_EQ(Sim_Video_Complete_Buffer(3, k_port, 7), 0);
    // The completion may reach the manager's queue some time after the simulator call returns,
    // hence the wait instead of an immediate check.
    ASSERT_TRUE(Wait_Until([&] { return mgr->HW_Queryqueue(mgr) == 1; }));
    stream_buf_t *back = mgr->HW_Dequeue(mgr, key, 0);
    ASSERT_EQ(back, b);
    EXPECT_EQ(back->frameId, 7u);
    u32 word;
    // The first four bytes hold the frame number written by the simulated hardware. They are read
    // through the application's own mapping, which shows that both mappings refer to the same
    // memory.
    memcpy(&word, reinterpret_cast<const void *>(apps[0].hw.virtAddr), sizeof word);
    EXPECT_EQ(word, 7u);  // the frame landed in the application's buffer

    EXPECT_EQ(mgr->Return(mgr, back), 0);
    stream_buf_release_t r = mgr->Release(mgr, key, 0);
    EXPECT_EQ(r.status, STREAM_BUF_RELEASE_FOUND);
    EXPECT_EQ(r.pAppBuf, &apps[0]);
    EXPECT_EQ(ISP_Core_V4l_Stream_Off(3, 0), 0);
}

// Without a video node, HW_Enqueue puts the buffer into the interface's statistics queue, where
// HW_Queryqueue counts it at once. Compare the video path, where a buffer counts after its
// completion.
TEST_F(StreamBufMgr, StatisticsBuffersCircleThroughTheInterfaceQueue)
{
    stream_buf_mgr_t *mgr = Create(Internal_Info(1, 5, 2, STREAM_ALLOC_CMA));
    ASSERT_NE(mgr, nullptr);
    EXPECT_EQ(Sim_Test_Mem_Allocations().size(), 2u);
    stream_buf_t *b = mgr->Get(mgr, 0);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(mgr->HW_Enqueue(mgr, b), 0);
    EXPECT_EQ(mgr->HW_Queryqueue(mgr), 1u);
    // What the statistics queue holds goes back to the free list before destruction.
    ASSERT_EQ(mgr->pStreamIf->pStatsQueue->Pop(mgr->pStreamIf->pStatsQueue), b);
    // A buffer still out would make the Destroy in TearDown time out.
    EXPECT_EQ(mgr->Return(mgr, b), 0);
}

TEST_F(StreamBufMgr, DestroyWithABufferLentTimesOutAndKeepsTheManager)
{
    stream_buf_mgr_t *mgr = Create(Internal_Info(0, 5, 4));
    ASSERT_NE(mgr, nullptr);
    stream_buf_t *lent = mgr->Get(mgr, 0);
    ASSERT_NE(lent, nullptr);
    // Destroy works on a copy of the handle, so mgr stays usable for the comparison and the later
    // Return.
    stream_buf_mgr_t *handle = mgr;
    EXPECT_EQ(Stream_Buf_Mgr_Destroy(&handle), RET_TIMED_OUT);
    // The handle is cleared on success only. Here it keeps its value, and the manager is still
    // valid for a second attempt.
    EXPECT_EQ(handle, mgr);
    std::string log = Log_Text();
    // Three of the four buffers are in the free list; the fourth is the lent one.
    EXPECT_NE(log.find("RET_TIMED_OUT! buffers: 3 / 4"), std::string::npos);
    char leak[128];
    snprintf(leak, sizeof leak, "pAllocatedStreamBuf thiz:%p, %p Leak !", static_cast<void *>(mgr),
             static_cast<void *>(lent));
    EXPECT_NE(log.find(leak), std::string::npos) << leak;
    // Exactly one line, so the buffers that did come home are not reported as leaks.
    EXPECT_EQ(Count_If_Leak_Lines(log), 1u);
    EXPECT_NE(log.find("Error! res = -110"), std::string::npos);
    // Still whole: the buffer comes back and destruction succeeds (in TearDown).
    EXPECT_EQ(mgr->Return(mgr, lent), 0);
    EXPECT_EQ(mgr->streamInfo.freeBufNum, 4u);
}

// Each description has one invalid property. After every refusal, allocations and video nodes are
// checked, so whatever creation had set up before it failed must have been undone.
TEST_F(StreamBufMgr, RefusedCreationsLeaveNothingBehind)
{
    struct Case {
        const char *what;
        stream_info_t info;
    };
    // One above the limit; the last line of the test creates a manager with exactly the limit,
    // which fixes the boundary from both sides.
    stream_info_t nine = Internal_Info(0, 5, STREAM_BUF_ALLOC_MAX + 1);
    stream_info_t ion = Internal_Info(0, 32, 2, 5);
    stream_info_t badSize = Internal_Info(0, 32, 2);
    badSize.width = 0;
    stream_info_t badCam = Output_Info(16, 0);
    stream_info_t badFormat = Output_Info(0, 0);
    badFormat.format = 4;  // no size rule
    Case cases[] = {{"nine internal buffers", nine}, {"ION allocation", ion}, {"zero width", badSize},
                    {"camera 16", badCam},           {"format without size", badFormat}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Stream_Buf_Mgr_Create(&c.info), nullptr);
        EXPECT_TRUE(Sim_Test_Mem_Allocations().empty());
        for (v4l_core_t *node : g_pV4lCoreTbl) EXPECT_EQ(node, nullptr);
    }
    EXPECT_EQ(Stream_Buf_Mgr_Create(nullptr), nullptr);
    // Eight internal buffers are fine.
    EXPECT_NE(Create(Internal_Info(0, 5, STREAM_BUF_ALLOC_MAX)), nullptr);
}

// The function pointers are reached through a valid manager while the first argument is varied
// separately, so a null manager can be passed to the real functions.
TEST_F(StreamBufMgr, MissingArgumentsAreRefused)
{
    stream_buf_mgr_t *mgr = Create(Internal_Info(0, 48, 1));
    ASSERT_NE(mgr, nullptr);
    EXPECT_EQ(mgr->Import(nullptr, nullptr), RET_BAD_VALUE);
    EXPECT_EQ(mgr->Import(mgr, nullptr), RET_BAD_VALUE);
    EXPECT_EQ(mgr->Return(mgr, nullptr), RET_BAD_VALUE);
    EXPECT_EQ(mgr->Return(nullptr, nullptr), RET_BAD_VALUE);
    EXPECT_EQ(mgr->HW_Enqueue(mgr, nullptr), RET_BAD_VALUE);
    EXPECT_EQ(mgr->HW_Dequeue(nullptr, 0, 0), nullptr);
    EXPECT_EQ(mgr->HW_Queryqueue(nullptr), 0u);
    EXPECT_EQ(mgr->Get_If(mgr, nullptr), RET_BAD_VALUE);
    EXPECT_EQ(mgr->Get(nullptr, 0), nullptr);
    EXPECT_EQ(mgr->Get_By_ID(nullptr, 0, 0), nullptr);
    // Release returns a structure and has no error code, so a missing manager is reported as
    // NOT_FOUND.
    EXPECT_EQ(mgr->Release(nullptr, Stream_Buf_Key(0, 48, 0), 0).status, STREAM_BUF_RELEASE_NOT_FOUND);
    stream_buf_t stray{};
    // The TAKEN state gets past the refusal that a free buffer would meet, so what is tested is
    // the null pStreamInfo.
    stray.state = STREAM_BUF_STATE_TAKEN;  // no description
    EXPECT_EQ(mgr->Return(mgr, &stray), RET_BAD_VALUE);
    EXPECT_EQ(Stream_Buf_Mgr_Destroy(nullptr), RET_BAD_VALUE);
    // A valid address holding a null manager is a different case from the null address above; both
    // are refused.
    stream_buf_mgr_t *none = nullptr;
    EXPECT_EQ(Stream_Buf_Mgr_Destroy(&none), RET_BAD_VALUE);
}

// The main thread imports and takes each frame's buffer while the result thread gives finished
// ones back, as the context runs them; nothing is lost and the slots all come back.
TEST_F(StreamBufMgr, ImportsAndReleasesOnTwoThreads)
{
    stream_buf_mgr_t *mgr = Create(Output_Info(2, 1));
    ASSERT_NE(mgr, nullptr);
    Make_Apps(3);
    constexpr u32 k_frames = 300;
    std::atomic<u32> taken{0};   // frames whose buffer the main thread holds
    std::atomic<u32> released{0};
    std::atomic<u32> failures{0};
    // Sized before the thread starts, so the elements never move. They are plain pointers: the
    // main thread writes an entry before its release store to taken, and the result thread reads
    // it after the matching acquire load.
    std::vector<stream_buf_t *> inFlight(k_frames, nullptr);

    std::thread result([&] {
        for (u32 frame = 0; frame < k_frames; frame++) {
            while (taken.load(std::memory_order_acquire) <= frame) std::this_thread::yield();
            if (mgr->Return(mgr, inFlight[frame]) != 0) failures++;
            stream_buf_release_t r = mgr->Release(mgr, Stream_Buf_Key(2, 1, frame), frame % 3);
            // Frames map to application buffers by frame % 3, so a record mixed up between
            // neighbouring frames shows as a wrong pAppBuf.
            if (r.status != STREAM_BUF_RELEASE_FOUND || r.pAppBuf != &apps[frame % 3]) failures++;
            released.store(frame + 1, std::memory_order_release);
        }
    });
    for (u32 frame = 0; frame < k_frames; frame++) {
        // An application buffer is reused once its previous frame is back.
        while (frame >= 3 && released.load(std::memory_order_acquire) + 3 <= frame) std::this_thread::yield();
        // The wait above lets frame 3 start once released reaches 1 (0 + 3 <= 3 waits, 1 + 3 <= 3
        // does not). At most three imports exist at a time, fewer than the slots, so Import need
        // not wait for one here.
        stream_buf_import_t rec = Import_Of(mgr, apps[frame % 3], frame, frame % 3);
        // Failures are counted instead of asserted: leaving the test early would abandon a running
        // thread that is still waiting for taken to advance.
        if (mgr->Import(mgr, &rec) != 0) failures++;
        inFlight[frame] = mgr->Get_By_ID(mgr, Stream_Buf_Key(2, 1, frame), frame % 3);
        if (inFlight[frame] == nullptr || inFlight[frame]->frameId != frame) failures++;
        taken.store(frame + 1, std::memory_order_release);
    }
    // The join has to come before the checks, as Free_Slots and the list are then read with no
    // other thread at work.
    result.join();
    EXPECT_EQ(failures.load(), 0u);
    EXPECT_EQ(Free_Slots(mgr), STREAM_BUF_IMPORT_NUM);
    EXPECT_EQ(mgr->pFreeBufList->Length(mgr->pFreeBufList), 0u);
    EXPECT_EQ(mgr->streamInfo.freeBufNum, 0u);
}

// Imports the context never released go with the manager: their mappings are released, the
// application's descriptors stay open, the reserved buffer is freed.
TEST_F(StreamBufMgr, DestroyReleasesImportsStillListed)
{
    stream_buf_mgr_t *mgr = Create(Output_Info(1, 0));
    ASSERT_NE(mgr, nullptr);
    // Removes the fixture's copy of the pointer, which would dangle after the Destroy below.
    managers.clear();  // destroyed here
    Make_Apps(2);
    for (u32 i = 0; i < 2; i++) {
        stream_buf_import_t rec = Import_Of(mgr, apps[i], 30 + i, i);
        ASSERT_EQ(mgr->Import(mgr, &rec), 0);
    }
    ASSERT_EQ(Stream_Buf_Mgr_Destroy(&mgr), 0);
    EXPECT_EQ(mgr, nullptr);
    // The second import has i = 1, hence id 1 and frame 30 + 1 = 31.
    EXPECT_TRUE(Logged("import CamId:1 StreamId:(0) BufId(1) FrmId(31) not released"));
    // One buffer freed, the reserved one, against the 5 of maxBufNum; the imports are not part of
    // this count.
    EXPECT_TRUE(Logged("Free 1(5) buffers success"));
    EXPECT_TRUE(Sim_Test_Mem_Mappings().size() == 2u) << "only the applications' own mappings remain";
    u32 open = 0;
    // Each comparison adds 0 or 1, so 2 means that both application descriptors are still open.
    for (const sim_open_desc_t &d : Sim_Test_Open_Descriptors()) open += d.fd == apps[0].hw.fd || d.fd == apps[1].hw.fd;
    EXPECT_EQ(open, 2u);
}
