// The metadata record: tag access within the value bytes, the event FIFO, copy and transfer.
#include "metadata.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "log.h"

namespace {

// Gives each test two fresh records, so that copy and transfer have a source and a target, and
// starts from a reset log.
class Metadata : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log_Test_Reset();
        Log_Init();
        a = Metadata_Create();
        b = Metadata_Create();
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
    }
    void TearDown() override
    {
        // Also runs after a test that destroyed the record itself; the handle is then null and the
        // call does nothing.
        Metadata_Destroy(&a);
        Metadata_Destroy(&b);
        Log_Test_Reset();
    }

    // Camera 3 and apply frame 77 are arbitrary nonzero values, so a field lost on the way through
    // the queue shows up as 0.
    static node_event_t Event(u32 id, u32 data)
    {
        node_event_t e{};
        e.status = META_EVT_STATUS_PENDING;
        e.camId = 3;
        e.evtId = id;
        e.dirt = META_EVT_DIRT_READ;
        e.data = data;
        e.applyFrame = 77;
        return e;
    }
    // Pops every event, returning their ids in order.
    static std::vector<u32> Drain(metadata_t *md)
    {
        // Draining is destructive: a second call on the same record returns an empty list.
        std::vector<u32> ids;
        node_event_t e;
        while (Metadata_Pop_Event(md, &e) == RET_OK) ids.push_back(e.evtId);
        return ids;
    }
    // Collects the value bytes without the queue handle in bytes 1752 to 1759, which differs
    // between records and would spoil any comparison. That leaves 1752 bytes before it and 68
    // after it.
    static std::vector<u8> Values(metadata_t *md)
    {
        auto *bytes = reinterpret_cast<const u8 *>(md);
        std::vector<u8> v(bytes, bytes + METADATA_QUEUE_OFFSET);
        v.insert(v.end(), bytes + 1760, bytes + METADATA_VALUE_SIZE);
        return v;
    }

    metadata_t *a = nullptr;
    metadata_t *b = nullptr;
};

TEST_F(Metadata, CreateGivesZeroedValuesAndAnEmptyQueue)
{
    for (u8 v : Values(a)) ASSERT_EQ(v, 0);
    ASSERT_NE(a->pEvtQueue, nullptr);
    node_event_t out;
    // A value no pop would leave behind, so the check below proves that an empty queue resets the
    // status.
    out.status = 9;
    EXPECT_EQ(Metadata_Pop_Event(a, &out), RET_NOTHING_TO_DO);
    EXPECT_EQ(out.status, META_EVT_STATUS_NONE);
}

TEST_F(Metadata, GetReachesTheLastTagAndRefusesBeyondIt)
{
    u32 frame = 0xA1B2C3D4;
    ASSERT_EQ(Metadata_Set(a, META_TAG_FRAME_NUM, &frame, 4), RET_OK);
    // A tag is a byte offset into the record, so the frame number written through its tag is found
    // at offset 1824, the highest one allowed.
    void *p = Metadata_Get(a, 1824);
    ASSERT_EQ(p, reinterpret_cast<u8 *>(a) + 1824);
    u32 read;
    memcpy(&read, p, 4);
    EXPECT_EQ(read, frame);
    EXPECT_EQ(Metadata_Get(a, 1825), nullptr);
    EXPECT_EQ(Metadata_Get(a, 0), reinterpret_cast<void *>(a));
    EXPECT_EQ(Metadata_Get(a, METADATA_QUEUE_OFFSET), nullptr);  // the queue handle is no tag
    EXPECT_EQ(Metadata_Get(nullptr, 0), nullptr);
}

TEST_F(Metadata, SetRefusesWritesOutsideTheValueBytesOrOntoTheQueueHandle)
{
    u8 source[2048];
    // A nonzero fill, so that every byte written can be told from the zeroes of a new record.
    memset(source, 0x5A, sizeof source);
    // A write must lie wholly in bytes 0 to 1751 or 1760 to 1827. Tag 168 with 1585 bytes ends at
    // 1753, one byte into the handle. Tag 100 with size 0xFFFFFFF0 would wrap to 84 in 32 bits and
    // look harmless, so the end must not be computed that way.
    struct Case {
        const char *name;
        u32 tag;
        u32 size;
        s32 res;
    } cases[] = {
        {"first tag, whole head", 0, 1752, RET_OK},
        {"last byte before the handle", 1751, 1, RET_OK},
        {"right after the handle to the end", 1760, 68, RET_OK},
        {"last tag, 4 bytes", 1824, 4, RET_OK},
        {"size 0 at the last tag", 1824, 0, RET_OK},
        {"tag above 1824", 1825, 1, RET_BAD_VALUE},
        {"last tag, 5 bytes passes byte 1827", 1824, 5, RET_BAD_VALUE},
        {"ends inside the handle", 1748, 5, RET_BAD_VALUE},
        {"spans the handle", 1744, 24, RET_BAD_VALUE},
        {"starts on the handle", 1752, 1, RET_BAD_VALUE},
        {"last handle byte", 1759, 1, RET_BAD_VALUE},
        {"from tag 168 into the handle", META_TAG_STREAM_CONFIG, 1585, RET_BAD_VALUE},
        {"size that wraps 32 bits", 100, 0xFFFFFFF0u, RET_BAD_VALUE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs an untouched record, because the count below takes every nonzero byte as
        // written by this row.
        Metadata_Destroy(&a);
        a = Metadata_Create();
        ASSERT_NE(a, nullptr);
        obj_queue_t *queue = a->pEvtQueue;
        EXPECT_EQ(Metadata_Set(a, c.tag, source, c.size), c.res);
        EXPECT_EQ(a->pEvtQueue, queue);
        std::vector<u8> values = Values(a);
        size_t changed = 0;
        for (u8 v : values) changed += v != 0;
        // An accepted write changes exactly its size; a refused one changes nothing, so there are
        // no partial writes.
        EXPECT_EQ(changed, c.res == RET_OK ? c.size : 0u);
        // The queue still works after any of these.
        node_event_t e = Event(0x20201, 1);
        EXPECT_EQ(Metadata_Push_Event(a, &e), RET_OK);
        EXPECT_EQ(Drain(a), std::vector<u32>{0x20201});
    }
    EXPECT_EQ(Metadata_Set(nullptr, 0, source, 1), RET_BAD_VALUE);
    EXPECT_EQ(Metadata_Set(a, 0, nullptr, 1), RET_BAD_VALUE);
}

TEST_F(Metadata, EventsComeOutInOrderAsCopies)
{
    node_event_t e1 = Event(0x40101, 10), e2 = Event(0x31506, 20);
    int extra = 0;
    // Only the pointer travels with the event, not what it points to, so the target has to live
    // until the event has been used.
    e2.pExtData = &extra;
    ASSERT_EQ(Metadata_Push_Event(a, &e1), RET_OK);
    ASSERT_EQ(Metadata_Push_Event(a, &e2), RET_OK);
    e1.data = 999;  // the queue holds its own copy

    node_event_t out{};
    ASSERT_EQ(Metadata_Pop_Event(a, &out), RET_OK);
    EXPECT_EQ(out.evtId, 0x40101u);
    EXPECT_EQ(out.data, 10u);
    EXPECT_EQ(out.status, META_EVT_STATUS_PENDING);
    EXPECT_EQ(out.camId, 3u);
    EXPECT_EQ(out.dirt, META_EVT_DIRT_READ);
    EXPECT_EQ(out.applyFrame, 77u);
    ASSERT_EQ(Metadata_Pop_Event(a, &out), RET_OK);
    EXPECT_EQ(out.evtId, 0x31506u);
    EXPECT_EQ(out.pExtData, &extra);
    EXPECT_EQ(Metadata_Pop_Event(a, &out), RET_NOTHING_TO_DO);
    EXPECT_EQ(out.status, 0u);

    EXPECT_EQ(Metadata_Push_Event(nullptr, &e1), RET_BAD_VALUE);
    EXPECT_EQ(Metadata_Push_Event(a, nullptr), RET_BAD_VALUE);
    EXPECT_EQ(Metadata_Pop_Event(nullptr, &out), RET_BAD_VALUE);
    EXPECT_EQ(Metadata_Pop_Event(a, nullptr), RET_BAD_VALUE);
}

TEST_F(Metadata, CopyTakesEveryValueByteAndLeavesBothQueues)
{
    u8 pattern[METADATA_VALUE_SIZE];
    // Neighbouring bytes differ and the pattern repeats only after 256, so a copy shifted by a few
    // bytes would be noticed. Index 37 gives 260, stored as 4.
    for (size_t i = 0; i < sizeof pattern; i++) pattern[i] = static_cast<u8>(i * 7 + 1);
    // The record is filled in two parts because one write across the queue handle would be
    // refused.
    ASSERT_EQ(Metadata_Set(a, 0, pattern, METADATA_QUEUE_OFFSET), RET_OK);
    ASSERT_EQ(Metadata_Set(a, 1760, pattern + 1760, 68), RET_OK);
    node_event_t ea = Event(0x101, 1), eb1 = Event(0x201, 2), eb2 = Event(0x202, 3);
    ASSERT_EQ(Metadata_Push_Event(a, &ea), RET_OK);
    ASSERT_EQ(Metadata_Push_Event(b, &eb1), RET_OK);
    ASSERT_EQ(Metadata_Push_Event(b, &eb2), RET_OK);
    obj_queue_t *queueB = b->pEvtQueue;

    Metadata_Copy(b, a);
    EXPECT_EQ(Values(b), Values(a));
    // Copying the handle as well would leave two records sharing one queue, and both would free
    // it.
    EXPECT_EQ(b->pEvtQueue, queueB);
    EXPECT_EQ(Drain(a), std::vector<u32>{0x101});
    EXPECT_EQ(Drain(b), (std::vector<u32>{0x201, 0x202}));

    Metadata_Copy(nullptr, a);  // missing arguments: nothing
    Metadata_Copy(b, nullptr);
}

TEST_F(Metadata, TransferAppendsEverySourceEventInOrder)
{
    // Already waiting in the target, to show that transferred events go behind it and do not
    // replace it.
    node_event_t first = Event(0x1, 0);
    ASSERT_EQ(Metadata_Push_Event(b, &first), RET_OK);
    for (u32 id : {0x10u, 0x11u, 0x12u}) {
        node_event_t e = Event(id, id);
        ASSERT_EQ(Metadata_Push_Event(a, &e), RET_OK);
    }
    EXPECT_EQ(Metadata_Transfer_Event(b, a), RET_OK);
    EXPECT_EQ(Drain(a), std::vector<u32>{});
    EXPECT_EQ(Drain(b), (std::vector<u32>{0x1, 0x10, 0x11, 0x12}));

    // Onto itself: nothing moves and the call returns.
    node_event_t e = Event(0x20, 0);
    ASSERT_EQ(Metadata_Push_Event(a, &e), RET_OK);
    // Source and target share one queue here, so popping and pushing until it is empty would never
    // end.
    EXPECT_EQ(Metadata_Transfer_Event(a, a), RET_OK);
    EXPECT_EQ(Drain(a), std::vector<u32>{0x20});
    EXPECT_EQ(Metadata_Transfer_Event(nullptr, a), RET_BAD_VALUE);
}

TEST_F(Metadata, DestroyFreesQueuedEventsAndClearsTheHandle)
{
    // Pushed twice from one local: each push makes its own copy, so destroying the record has two
    // to free.
    node_event_t e = Event(0x30101, 1);
    ASSERT_EQ(Metadata_Push_Event(a, &e), RET_OK);
    ASSERT_EQ(Metadata_Push_Event(a, &e), RET_OK);
    Metadata_Destroy(&a);  // the leak checker of the sanitizer build sees the copies go
    EXPECT_EQ(a, nullptr);
    // The handle is null by now, and the next call passes no handle at all; both must be harmless.
    Metadata_Destroy(&a);
    Metadata_Destroy(nullptr);
}

TEST(NotifyMsg, AddressesAreStoredHighHalfFirst)
{
    notify_msg_t msg{};
    u64 words[2] = {};
    Notify_Msg_Pack_Addr(words, &msg.msg.error.errAddrHi, &msg.msg.error.errAddrLo);
    // The expected halves are worked out separately from the packing: an address 0x123456789ABC
    // gives 0x1234 as the high word and 0x56789ABC as the low one.
    u64 addr = reinterpret_cast<u64>(words);
    EXPECT_EQ(msg.msg.error.errAddrHi, static_cast<u32>(addr >> 32));
    EXPECT_EQ(msg.msg.error.errAddrLo, static_cast<u32>(addr));
    EXPECT_EQ(Notify_Msg_Unpack_Addr(msg.msg.error.errAddrHi, msg.msg.error.errAddrLo), static_cast<void *>(words));
}

}  // namespace
