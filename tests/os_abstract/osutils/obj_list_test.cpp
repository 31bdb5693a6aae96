// The list and queue containers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "log.h"
#include "obj_list.h"

namespace {

// The containers store pointers to these and read fields by position, so the layout matters: id
// must stay first for the first-word search, and Sort is given the offset of key.
struct Item {
    u32 id;    // first word: what Find_Item kind 1 compares
    u32 key;   // sort key at offset 4
    int tag;   // tells equal keys apart
};

// Follows the forward links only; Expect_Consistent_Links checks the backward ones.
std::vector<void *> Items_Of(obj_list_node_t *head)
{
    std::vector<void *> out;
    for (obj_list_node_t *n = head; n != nullptr; n = n->pNext) out.push_back(n->pItem);
    return out;
}

// Forward and backward links agree and the head has no predecessor.
void Expect_Consistent_Links(obj_list_node_t *head, u32 count)
{
    // An ASSERT in a helper leaves only the helper, so the calling test goes on after a failure
    // here.
    ASSERT_TRUE(head == nullptr || head->pPrev == nullptr);
    u32 n = 0;
    obj_list_node_t *last = nullptr;
    for (obj_list_node_t *node = head; node != nullptr; node = node->pNext) {
        // last starts as null, so the head is checked by the same comparison as the other nodes.
        EXPECT_EQ(node->pPrev, last);
        last = node;
        n++;
    }
    EXPECT_EQ(n, count);
}

class ObjList : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The list code writes to the log, so its levels must be at their defaults for each test.
        Log_Test_Reset();
        Log_Init();
        list = Obj_List_Create(0);
        ASSERT_NE(list, nullptr);
    }
    void TearDown() override
    {
        // Frees the nodes but not the items, and sets the pointer to null through its address. It
        // runs before the log reset, while logging is still set up.
        Obj_List_Destroy(&list);
        Log_Test_Reset();
    }
    obj_list_t *list = nullptr;
};

}  // namespace

// Sort reads a u32 at the given offset in each item and relinks the list in ascending order.
// Example: keys 5, 3, 5, 1 give tags 3, 1, 0, 2, where the two fives keep their input order 0
// before 2.
TEST_F(ObjList, SortIsAscendingAndStable)
{
    struct Case {
        const char *name;
        std::vector<u32> keys;
        std::vector<int> order;  // tags (input positions) in sorted order
    } cases[] = {
        {"equal keys keep their order", {5, 3, 5, 1}, {3, 1, 0, 2}},
        {"unsigned compare", {0xFFFFFFFF, 0, 0x80000000}, {1, 2, 0}},
        {"empty", {}, {}},
        {"one", {7}, {0}},
        {"two reversed", {2, 1}, {1, 0}},
        {"already sorted", {1, 2, 3, 4, 5}, {0, 1, 2, 3, 4}},
        {"all equal", {4, 4, 4, 4, 4, 4, 4}, {0, 1, 2, 3, 4, 5, 6}},
        {"reversed odd", {9, 7, 5, 3, 1}, {4, 3, 2, 1, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The nodes still point at the previous case's items, which no longer exist, so they must
        // go before anything reads them.
        list->Clear(list);
        // Sized once before the loop: the list keeps addresses of the elements, and growing the
        // vector would move them.
        std::vector<Item> items(c.keys.size());
        for (size_t i = 0; i < c.keys.size(); i++) {
            // The ids rise with the input position, so a sort that used the first word instead of
            // the offset would leave the input order and fail.
            items[i] = {100 + static_cast<u32>(i), c.keys[i], static_cast<int>(i)};
            list->Append(list, &items[i]);
        }
        EXPECT_EQ(list->Sort(list, offsetof(Item, key)), list);
        EXPECT_EQ(list->Length(list), c.keys.size());
        std::vector<int> tags;
        for (void *p : Items_Of(list->pHead)) tags.push_back(static_cast<Item *>(p)->tag);
        EXPECT_EQ(tags, c.order);
        Expect_Consistent_Links(list->pHead, list->count);
    }
}

TEST_F(ObjList, SortSplitsFloorHalfLeftAndLogsEachComparison)
{
    // Only the UTILS group is raised, to VERB, so that no other group adds to the captured output.
    Log_Set_Level(static_cast<u64>(LOG_LEVEL_VERB) << (4 * LOG_UTILS), 0, 0);
    Item items[3] = {{0, 3, 0}, {0, 2, 1}, {0, 1, 2}};
    for (auto &it : items) list->Append(list, &it);
    testing::internal::CaptureStdout();
    list->Sort(list, offsetof(Item, key));
    std::string out = testing::internal::GetCapturedStdout();

    // Three nodes split 1 + 2: the right pair is merged first, then [3] against [1, 2].
    char expected[3][96];
    // The pointers in the log are those of the items, not of the nodes. Keys 3, 2, 1 give the
    // comparisons 2 with 1, then 3 with 1 and 3 with 2; after that one side is empty and the 3 is
    // taken without a comparison.
    snprintf(expected[0], sizeof expected[0], "order left %p 2, right %p 1", (void *)&items[1], (void *)&items[2]);
    snprintf(expected[1], sizeof expected[1], "order left %p 3, right %p 1", (void *)&items[0], (void *)&items[2]);
    snprintf(expected[2], sizeof expected[2], "order left %p 3, right %p 2", (void *)&items[0], (void *)&items[1]);
    std::vector<std::string> got;
    std::regex re(R"(<ZUL_UTILS > \[VERB  \] obj_list\.cpp \S+\(\d+\): (order [^\n]*)\n)");
    for (std::sregex_iterator it(out.begin(), out.end(), re), end; it != end; ++it) got.push_back((*it)[1]);
    // Comparing the whole sequence fixes the order of the merges as well as their number.
    EXPECT_EQ(got, (std::vector<std::string>{expected[0], expected[1], expected[2]})) << out;

    // Below VERB nothing is logged.
    Log_Set_Level(static_cast<u64>(LOG_LEVEL_DBG) << (4 * LOG_UTILS), 0, 0);
    testing::internal::CaptureStdout();
    // The list is sorted by now, but comparisons still take place, so the empty output is due to
    // the level.
    list->Sort(list, offsetof(Item, key));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The kind selects what is compared: the item's address, its first 32-bit word, its first
// pointer-sized word, or its text up to the terminator. The search starts at the head and stops at
// the first match.
TEST_F(ObjList, FindItemMatchesByKind)
{
    u32 key7 = 7;
    Item a = {7, 0, 0}, b = {9, 0, 1}, c = {7, 0, 2};
    char s1[] = "abc", s2[] = "ab";
    struct Pointer_Item {
        void *first;
    } p1 = {&a}, p2 = {&b};

    obj_list_t *structs = Obj_List_Create(0);
    for (void *it : {(void *)&a, (void *)&b, (void *)&c}) structs->Append(structs, it);
    // A null item may be stored. The searches that look inside an item have to skip it instead of
    // reading through it.
    obj_list_t *strings = Obj_List_Create(0);
    for (void *it : {(void *)nullptr, (void *)s1, (void *)s2}) strings->Append(strings, it);
    obj_list_t *pointers = Obj_List_Create(0);
    for (void *it : {(void *)nullptr, (void *)&p1, (void *)&p2}) pointers->Append(pointers, it);

    // A separate object holding the same pointer as p2, so only a comparison of contents can
    // match. keyAb does the same for the string.
    Pointer_Item keyP2 = {&b};
    char keyAb[] = "ab";
    struct Case {
        const char *name;
        obj_list_t *list;
        const void *key;
        u32 kind;
        u32 found;
        void *item;
    } cases[] = {
        {"pointer", structs, &b, OBJ_FIND_POINTER, 1, &b},
        {"pointer not stored", structs, &key7, OBJ_FIND_POINTER, 0, nullptr},
        {"first word shared: the first item", structs, &key7, OBJ_FIND_WORD32, 1, &a},
        {"first word", structs, &b.id, OBJ_FIND_WORD32, 1, &b},
        {"pointer word, absent item skipped", pointers, &keyP2, OBJ_FIND_WORDPTR, 1, &p2},
        {"string, absent item skipped", strings, keyAb, OBJ_FIND_STRING, 1, s2},
        {"string compares whole", strings, "a", OBJ_FIND_STRING, 0, nullptr},
        {"unknown kind", structs, &b, 4, 0, nullptr},
        {"absent key", structs, nullptr, OBJ_FIND_POINTER, 0, nullptr},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        // Reset for each case, because the expected item after a failed search is null.
        void *out = nullptr;
        EXPECT_EQ(k.list->Find_Item(k.list, k.key, k.kind, &out), k.found);
        EXPECT_EQ(out, k.item);
        // The out pointer is optional; the result must be the same without it.
        EXPECT_EQ(k.list->Find_Item(k.list, k.key, k.kind, nullptr), k.found) << "without an out pointer";
    }
    Obj_List_Destroy(&structs);
    Obj_List_Destroy(&strings);
    Obj_List_Destroy(&pointers);
    EXPECT_EQ(structs, nullptr);
}

// x is stored twice. The first Remove takes the node at the head, so y becomes the new head and
// the later x stays.
TEST_F(ObjList, RemoveTakesOnlyTheFirstMatchingNode)
{
    int x = 1, y = 2, z = 3, stranger = 4;
    for (void *it : {(void *)&x, (void *)&y, (void *)&x, (void *)&z}) list->Append(list, it);
    list->Remove(list, &stranger);  // a pointer that is not stored
    EXPECT_EQ(Items_Of(list->pHead), (std::vector<void *>{&x, &y, &x, &z}));
    list->Remove(list, &x);
    EXPECT_EQ(Items_Of(list->pHead), (std::vector<void *>{&y, &x, &z}));
    EXPECT_EQ(list->Length(list), 3u);
    EXPECT_EQ(list->Head(list), &y);
    Expect_Consistent_Links(list->pHead, 3);
    // Takes the tail, then the head, then the only node left, so each way of closing the gap is
    // used before the list is empty.
    list->Remove(list, &z);
    list->Remove(list, &y);
    list->Remove(list, &x);
    EXPECT_EQ(list->Length(list), 0u);
    EXPECT_EQ(list->pHead, nullptr);
    EXPECT_EQ(list->Head(list), nullptr);
}

TEST_F(ObjList, InsertGoesAfterTheGivenNodeOfThisListOnly)
{
    int a = 1, b = 2, c = 3, d = 4;
    list->Append(list, &a);
    list->Append(list, &b);
    // Inserting after the tail must work like an append, and the next insert, after the head,
    // covers a node with neighbours on both sides.
    obj_list_node_t *last = list->pHead->pNext;
    EXPECT_EQ(list->Insert(list, last, &c), list);
    EXPECT_EQ(Items_Of(list->pHead), (std::vector<void *>{&a, &b, &c}));
    EXPECT_EQ(list->Length(list), 3u);
    list->Insert(list, list->pHead, &d);
    EXPECT_EQ(Items_Of(list->pHead), (std::vector<void *>{&a, &d, &b, &c}));
    Expect_Consistent_Links(list->pHead, 4);

    // A node of another list, or none, changes nothing.
    obj_list_t *other = Obj_List_Create(0);
    other->Append(other, &a);
    // Insert has to check that the node belongs to this list. Linking after a foreign node would
    // change the other list's chain while this list's count went up.
    list->Insert(list, other->pHead, &d);
    list->Insert(list, nullptr, &d);
    EXPECT_EQ(list->Length(list), 4u);
    EXPECT_EQ(other->Length(other), 1u);
    Obj_List_Destroy(&other);
}

TEST_F(ObjList, ClearEmptiesAndTheListStaysUsable)
{
    int a = 1, b = 2;
    list->Append(list, &a);
    list->Append(list, &b);
    EXPECT_EQ(list->Clear(list), list);
    EXPECT_EQ(list->Length(list), 0u);
    EXPECT_EQ(list->pHead, nullptr);
    // A cleared list must no longer find an item it held before.
    EXPECT_EQ(list->Find_Item(list, &a, OBJ_FIND_POINTER, nullptr), 0u);
    list->Append(list, &b);
    EXPECT_EQ(list->Head(list), &b);
}

TEST_F(ObjList, AbsentContainersAndHandlesDoNothing)
{
    // The operations are function pointers that receive the container as an argument, so they can
    // be reached through a valid list and still be given null.
    EXPECT_EQ(list->Length(nullptr), 0u);
    // The list itself serves as a non-null item, which leaves the null container as the only
    // reason to do nothing.
    EXPECT_EQ(list->Append(nullptr, list), nullptr);
    EXPECT_EQ(list->Head(nullptr), nullptr);
    EXPECT_EQ(list->Sort(nullptr, 0), nullptr);
    EXPECT_EQ(list->Clear(nullptr), nullptr);
    EXPECT_EQ(list->Find_Item(nullptr, list, 0, nullptr), 0u);
    Obj_List_Destroy(nullptr);
    obj_list_t *none = nullptr;
    // Two cases differ here: no handle at all, as above, and a handle whose pointer is already
    // null.
    Obj_List_Destroy(&none);
    obj_queue_t *q = Obj_Queue_Create(0);
    EXPECT_EQ(q->Pop(nullptr), nullptr);
    q->Push(nullptr, q);
    EXPECT_EQ(q->Length(nullptr), 0u);
    Obj_Queue_Destroy(&q);
    Obj_Queue_Destroy(nullptr);
}

TEST(ObjListNodes, ChainFunctions)
{
    int a = 1, b = 2, c = 3;
    // Appending to null starts a chain, and the returned node is its head. These functions keep no
    // list object, so the caller must hold on to the head.
    obj_list_node_t *head = Obj_List_Node_Append(nullptr, &a);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(Obj_List_Node_Append(head, &b), head);
    EXPECT_EQ(Obj_List_Node_Insert(head, &c), head);
    EXPECT_EQ(Items_Of(head), (std::vector<void *>{&a, &c, &b}));
    // Removing the first node changes the head, so the result must be stored; the old pointer no
    // longer belongs to the chain.
    head = Obj_List_Node_Remove(head, &a);
    EXPECT_EQ(Items_Of(head), (std::vector<void *>{&c, &b}));
    Expect_Consistent_Links(head, 2);
    void *out = nullptr;
    EXPECT_EQ(Obj_List_Node_Find_Item(head, &b, OBJ_FIND_POINTER, &out), 1u);
    EXPECT_EQ(out, &b);
    EXPECT_EQ(Obj_List_Node_Find_Item(nullptr, &b, OBJ_FIND_POINTER, &out), 0u);
    // Frees the nodes only; the items are local variables of this test.
    Obj_List_Node_Delete_All(head);

    obj_list_node_t *alone = Obj_List_Node_Insert(nullptr, &a);
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(alone->pPrev, nullptr);
    EXPECT_EQ(alone->pNext, nullptr);
    Obj_List_Node_Delete(alone);
}

TEST(ObjQueue, FifoThatNeverWaits)
{
    obj_queue_t *q = Obj_Queue_Create(0);
    ASSERT_NE(q, nullptr);
    int a = 1, b = 2, c = 3;
    EXPECT_EQ(q->Pop(q), nullptr) << "empty: no item, no wait";
    EXPECT_EQ(q->Length(q), 0u);
    EXPECT_EQ(q->pHead, nullptr);
    EXPECT_EQ(q->pTail, nullptr);

    q->Push(q, &a);
    q->Push(q, &b);
    // Despite its name, Try_Pop leaves the item in the queue, so the length stays 2 and the next
    // Pop returns the same item.
    EXPECT_EQ(q->Try_Pop(q), &a) << "peek";
    EXPECT_EQ(q->Length(q), 2u);
    EXPECT_EQ(q->Pop(q), &a);
    EXPECT_EQ(q->Pop(q), &b);
    // Both ends must be cleared when the last node goes. A stale tail would make the next Push
    // link to a freed node.
    EXPECT_EQ(q->pHead, nullptr);
    EXPECT_EQ(q->pTail, nullptr);
    EXPECT_EQ(q->Try_Pop(q), nullptr);

    q->Push(q, &c);  // after emptying: head and tail are the new node
    ASSERT_NE(q->pHead, nullptr);
    EXPECT_EQ(q->pHead, q->pTail);
    EXPECT_EQ(q->pHead->pItem, &c);
    q->Push(q, &a);
    void *out = nullptr;
    EXPECT_EQ(q->Find_Item(q, &a, OBJ_FIND_POINTER, &out), 1u);
    EXPECT_EQ(out, &a);
    EXPECT_EQ(q->Length(q), 2u) << "found items stay queued";
    EXPECT_EQ(q->Pop(q), &c);
    EXPECT_EQ(q->Pop(q), &a);
    Obj_Queue_Destroy(&q);
    EXPECT_EQ(q, nullptr);
}

TEST(ObjQueue, DestroyFreesNodesNotItems)
{
    // Created with 1, the queue has a lock, which the threaded tests rely on.
    obj_queue_t *q = Obj_Queue_Create(1);
    ASSERT_NE(q, nullptr);
    ASSERT_NE(q->pLock, nullptr);
    std::vector<Item> items(5);
    for (u32 i = 0; i < items.size(); i++) {
        items[i] = {i, 0, 0};
        q->Push(q, &items[i]);
    }
    Obj_Queue_Destroy(&q);
    EXPECT_EQ(q, nullptr);
    // The queue is destroyed with five items still in it. Their ids must be readable and
    // unchanged, since the items belong to the caller.
    for (u32 i = 0; i < items.size(); i++) EXPECT_EQ(items[i].id, i);
}

TEST(ObjQueue, ThreadSafeQueueLosesAndRepeatsNothing)
{
    obj_queue_t *q = Obj_Queue_Create(1);
    ASSERT_NE(q, nullptr);
    constexpr int kProducers = 4, kPerProducer = 5000;
    std::vector<Item> items(kProducers * kPerProducer);
    // One counter per item, indexed by id. The size is fixed at construction because atomics
    // cannot be moved by a growing vector.
    std::vector<std::atomic<int>> seen(items.size());
    std::atomic<int> popped{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; p++) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; i++) {
                // Gives each producer its own range: producer 2 at i = 3 writes item 10003. No two
                // threads write the same item.
                u32 id = static_cast<u32>(p * kPerProducer + i);
                // Must come before the Push, since a consumer may read the id as soon as the item
                // is queued.
                items[id].id = id;
                q->Push(q, &items[id]);
            }
        });
    }
    for (int c = 0; c < 3; c++) {
        threads.emplace_back([&] {
            // A null from Pop only means that the queue is empty at that moment, as producers may
            // still be running. The consumers therefore stop on the number of items taken, not on
            // an empty queue.
            while (popped.load() < static_cast<int>(items.size())) {
                if (auto *it = static_cast<Item *>(q->Pop(q))) {
                    seen[it->id]++;
                    popped++;
                } else {
                    // Pop returns at once when the queue is empty, so the consumer gives up its
                    // time slice instead of spinning.
                    std::this_thread::yield();
                }
            }
        });
    }
    for (auto &t : threads) t.join();
    // Exactly 1 rules out both errors: 0 would be a lost item and 2 one handed out twice.
    for (size_t i = 0; i < seen.size(); i++) ASSERT_EQ(seen[i].load(), 1) << i;
    EXPECT_EQ(q->Length(q), 0u);
    Obj_Queue_Destroy(&q);
}

TEST(ObjListLocked, KeepsCountWithConcurrentAppendAndRemove)
{
    obj_list_t *l = Obj_List_Create(1);
    ASSERT_NE(l, nullptr);
    constexpr int kThreads = 4, kEach = 500;
    std::vector<int> values(kThreads * kEach);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            // Each thread uses its own 500 values, so it removes only pointers that it has
            // appended itself.
            for (int i = 0; i < kEach; i++) l->Append(l, &values[t * kEach + i]);
            for (int i = 0; i < kEach; i += 2) l->Remove(l, &values[t * kEach + i]);
        });
    }
    for (auto &th : threads) th.join();
    // Each thread removes its even positions, 250 of 500, so 1000 of the 2000 nodes remain. A lost
    // update of count would show here, and a broken link in the check below.
    EXPECT_EQ(l->Length(l), static_cast<u32>(kThreads * kEach / 2));
    Expect_Consistent_Links(l->pHead, l->count);
    Obj_List_Destroy(&l);
}
