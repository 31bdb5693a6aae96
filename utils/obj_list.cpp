// The list and queue containers on one node type.
#include "obj_list.h"

#include <cstdint>
#include <cstring>

#include "log.h"

// ---------------------------------------------------------------------------------------------
// Node chains.

obj_list_node_t *Obj_List_Node_Create(void *item)
{
    // Only pItem is set below. Append and Push use the new node without writing both links, so the
    // links must come back null from Mem_OS_Malloc.
    auto *node = static_cast<obj_list_node_t *>(Mem_OS_Malloc(sizeof(obj_list_node_t)));
    if (node != nullptr) node->pItem = item;
    return node;
}

// Joins the two neighbours before freeing the node. It knows nothing of a container's head, tail
// or count, so callers must update those themselves, and must read node->pNext before the call.
void Obj_List_Node_Delete(obj_list_node_t *node)
{
    if (node == nullptr) return;
    if (node->pPrev != nullptr) node->pPrev->pNext = node->pNext;
    if (node->pNext != nullptr) node->pNext->pPrev = node->pPrev;
    Mem_OS_Free(&node);
}

void Obj_List_Node_Delete_All(obj_list_node_t *first)
{
    while (first != nullptr) {
        // The link is read first because the node is gone after the free.
        obj_list_node_t *next = first->pNext;
        Mem_OS_Free(&first);
        first = next;
    }
}

// Walks the whole chain, so appending to a list costs time in proportion to its length. The queue
// avoids this with pTail.
static obj_list_node_t *Obj_List_Node_Last(obj_list_node_t *first)
{
    while (first != nullptr && first->pNext != nullptr) first = first->pNext;
    return first;
}

// Returns the first node of the chain, which is the new node when the chain was empty. If the
// allocation fails the chain comes back unchanged, so the result alone does not tell the caller
// that the item was left out.
obj_list_node_t *Obj_List_Node_Append(obj_list_node_t *first, void *item)
{
    obj_list_node_t *node = Obj_List_Node_Create(item);
    if (node == nullptr) return first;
    if (first == nullptr) return node;
    obj_list_node_t *last = Obj_List_Node_Last(first);
    last->pNext = node;
    node->pPrev = last;
    return first;
}

// Links a fresh node after `node`.
static void Obj_List_Node_Link_After(obj_list_node_t *node, obj_list_node_t *fresh)
{
    // The old successor must be copied and pointed back at fresh before node->pNext is
    // overwritten, or the rest of the chain would be lost.
    fresh->pNext = node->pNext;
    if (node->pNext != nullptr) node->pNext->pPrev = fresh;
    node->pNext = fresh;
    fresh->pPrev = node;
}

// Returns the node passed in, not the new one, except that a null node makes the new one a chain
// of its own.
obj_list_node_t *Obj_List_Node_Insert(obj_list_node_t *node, void *item)
{
    obj_list_node_t *fresh = Obj_List_Node_Create(item);
    if (fresh == nullptr) return node;
    if (node == nullptr) return fresh;
    Obj_List_Node_Link_After(node, fresh);
    return node;
}

static u32 Obj_List_Key(const void *item, u32 keyOffset)
{
    u32 key = 0;
    // memcpy reads the key at any alignment. A null item counts as key 0 and so sorts to the
    // front.
    if (item != nullptr) memcpy(&key, static_cast<const u8 *>(item) + keyOffset, sizeof key);
    return key;
}

// Recursive merge sort, ascending by the unsigned 32-bit value found keyOffset bytes into each
// item. It relinks the nodes without allocating. The first node may change, so the caller must
// store the result as its new head.
obj_list_node_t *Obj_List_Node_Sort(obj_list_node_t *first, u32 keyOffset)
{
    if (first == nullptr || first->pNext == nullptr) return first;

    // Split: the first half takes floor(n/2) nodes, the second ceil(n/2).
    obj_list_node_t *slow = first;
    // With five nodes slow stops on the second and fast on the fourth, giving halves of two and
    // three. With two nodes the loop does not run and each half gets one, so both halves are
    // shorter than the input and the recursion ends.
    obj_list_node_t *fast = first->pNext;
    while (fast->pNext != nullptr && fast->pNext->pNext != nullptr) {
        slow = slow->pNext;
        fast = fast->pNext->pNext;
    }
    obj_list_node_t *right = slow->pNext;
    // Cutting both links makes each half a complete chain; otherwise sorting the left half would
    // run on into the right.
    slow->pNext = nullptr;
    right->pPrev = nullptr;

    obj_list_node_t *left = Obj_List_Node_Sort(first, keyOffset);
    right = Obj_List_Node_Sort(right, keyOffset);

    // Merge; the left node wins ties, which keeps equal keys in their order.
    obj_list_node_t placeholder = {};
    obj_list_node_t *tail = &placeholder;
    // Keys 2a, 1, 2b split into 2a and 1, 2b. The 1 is taken first, then 2a since 2 <= 2, and 2b
    // is left as the rest, giving 1, 2a, 2b.
    while (left != nullptr && right != nullptr) {
        u32 leftKey = Obj_List_Key(left->pItem, keyOffset);
        u32 rightKey = Obj_List_Key(right->pItem, keyOffset);
        LOG_VERB(LOG_UTILS, "order left %p %u, right %p %u", left->pItem, leftKey, right->pItem, rightKey);
        obj_list_node_t *taken;
        if (leftKey <= rightKey) {
            taken = left;
            left = left->pNext;
        } else {
            taken = right;
            right = right->pNext;
        }
        tail->pNext = taken;
        taken->pPrev = tail;
        tail = taken;
    }
    // One side is used up and the other is already sorted and linked, so joining its first node is
    // enough.
    obj_list_node_t *rest = left != nullptr ? left : right;
    tail->pNext = rest;
    if (rest != nullptr) rest->pPrev = tail;

    obj_list_node_t *head = placeholder.pNext;
    // The head still points back at placeholder, which lives on this stack frame, so the link must
    // be cleared before returning. Both halves had a node, so head is not null.
    head->pPrev = nullptr;
    return head;
}

static obj_list_node_t *Obj_List_Node_Find_Exact(obj_list_node_t *first, const void *item)
{
    for (obj_list_node_t *n = first; n != nullptr; n = n->pNext) {
        if (n->pItem == item) return n;
    }
    return nullptr;
}

// Removes the first node holding this pointer; later duplicates stay. The result is the new first
// node, or null when the only node went.
obj_list_node_t *Obj_List_Node_Remove(obj_list_node_t *first, void *item)
{
    obj_list_node_t *node = Obj_List_Node_Find_Exact(first, item);
    if (node == nullptr) return first;
    // Worked out before the delete, which frees the node that first may point to.
    obj_list_node_t *newFirst = node == first ? first->pNext : first;
    Obj_List_Node_Delete(node);
    return newFirst;
}

// Only the pointer kind accepts a null item, as the others read through it. The word kinds need
// that many readable bytes at both item and key, and use memcpy so neither has to be aligned. An
// unknown kind matches nothing.
static bool Obj_List_Match(const void *item, const void *key, u32 kind)
{
    switch (kind) {
    case OBJ_FIND_POINTER:
        return item == key;
    case OBJ_FIND_WORD32: {
        if (item == nullptr) return false;
        u32 a, b;
        memcpy(&a, item, sizeof a);
        memcpy(&b, key, sizeof b);
        return a == b;
    }
    case OBJ_FIND_WORDPTR: {
        if (item == nullptr) return false;
        uintptr_t a, b;
        memcpy(&a, item, sizeof a);
        memcpy(&b, key, sizeof b);
        return a == b;
    }
    case OBJ_FIND_STRING:
        return item != nullptr && strcmp(static_cast<const char *>(item), static_cast<const char *>(key)) == 0;
    default:
        return false;
    }
}

// Returns 1 for the first match from the front and 0 otherwise. *out is written only on a match,
// so a caller must test the result before using it. A null key is refused, even for the pointer
// kind.
u32 Obj_List_Node_Find_Item(obj_list_node_t *first, const void *key, u32 kind, void **out)
{
    if (first == nullptr || key == nullptr) return 0;
    for (obj_list_node_t *n = first; n != nullptr; n = n->pNext) {
        if (Obj_List_Match(n->pItem, key, kind)) {
            if (out != nullptr) *out = n->pItem;
            return 1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The list.

namespace {
// Takes a container's mutex for one operation when it has one.
template <typename T>
class Container_Guard {
public:
    // Without thread safety m_lock is null and is still passed to the mutex calls, so those must
    // accept null. The destructor unlocks on each early return. The operations below call node
    // functions rather than one another, so none takes the lock twice.
    explicit Container_Guard(T *c) : m_lock(c->isThreadSafe ? c->pLock : nullptr) { Mutex_OS_Lock(m_lock); }
    ~Container_Guard() { Mutex_OS_Unlock(m_lock); }
    Container_Guard(const Container_Guard &) = delete;
    Container_Guard &operator=(const Container_Guard &) = delete;

private:
    mutex_os_t *m_lock;
};
}  // namespace

static u32 Obj_List_Length(obj_list_t *list)
{
    if (list == nullptr) return 0;
    Container_Guard guard(list);
    // The count is copied under the lock, but another thread may change the list as soon as this
    // returns.
    return list->count;
}

static obj_list_t *Obj_List_Append(obj_list_t *list, void *item)
{
    if (list == nullptr) return nullptr;
    Container_Guard guard(list);
    obj_list_node_t *node = Obj_List_Node_Create(item);
    if (node == nullptr) return list;
    // A null last means an empty list, where the new node becomes the head.
    obj_list_node_t *last = list->count != 0 ? Obj_List_Node_Last(list->pHead) : nullptr;
    if (last == nullptr) {
        list->pHead = node;
    } else {
        Obj_List_Node_Link_After(last, node);
    }
    list->count++;
    return list;
}

static void *Obj_List_Head(obj_list_t *list)
{
    if (list == nullptr) return nullptr;
    Container_Guard guard(list);
    // Null means an empty list, but also a first item that is itself null; Length tells them
    // apart.
    if (list->count == 0 || list->pHead == nullptr) return nullptr;
    return list->pHead->pItem;
}

static obj_list_t *Obj_List_Insert(obj_list_t *list, obj_list_node_t *node, void *item)
{
    if (list == nullptr) return nullptr;
    Container_Guard guard(list);
    // Only a node of this list may take a neighbour: anything else would corrupt the chain or count.
    bool member = false;
    // The walk compares addresses and does not read through node, so a null or foreign node leaves
    // the list as it was.
    for (obj_list_node_t *n = list->count != 0 ? list->pHead : nullptr; n != nullptr && !member; n = n->pNext) {
        member = n == node;
    }
    if (!member) return list;
    obj_list_node_t *fresh = Obj_List_Node_Create(item);
    if (fresh == nullptr) return list;
    Obj_List_Node_Link_After(node, fresh);
    list->count++;
    return list;
}

static obj_list_t *Obj_List_Sort(obj_list_t *list, u32 keyOffset)
{
    if (list == nullptr) return nullptr;
    Container_Guard guard(list);
    // Sorting may bring another node to the front, so the head is replaced under the same lock.
    if (list->count != 0) list->pHead = Obj_List_Node_Sort(list->pHead, keyOffset);
    return list;
}

static obj_list_t *Obj_List_Remove(obj_list_t *list, void *item)
{
    if (list == nullptr) return nullptr;
    Container_Guard guard(list);
    if (list->count == 0) return list;
    obj_list_node_t *node = Obj_List_Node_Find_Exact(list->pHead, item);
    if (node == nullptr) return list;
    // The head must move on before the delete frees the node it points to. Only the first node
    // with this item is removed, and the item itself is not freed.
    if (node == list->pHead) list->pHead = node->pNext;
    Obj_List_Node_Delete(node);
    list->count--;
    return list;
}

static obj_list_t *Obj_List_Clear(obj_list_t *list)
{
    if (list == nullptr) return nullptr;
    Container_Guard guard(list);
    if (list->count != 0) {
        Obj_List_Node_Delete_All(list->pHead);
        // Head and count are reset together, since the other operations treat count 0 as empty.
        // The list can be filled again afterwards.
        list->pHead = nullptr;
        list->count = 0;
    }
    return list;
}

static u32 Obj_List_Find_Item(obj_list_t *list, const void *key, u32 kind, void **out)
{
    if (list == nullptr) return 0;
    Container_Guard guard(list);
    if (list->count == 0) return 0;
    // The lock covers the search only; it does not protect the item handed out through out once
    // this returns.
    return Obj_List_Node_Find_Item(list->pHead, key, kind, out);
}

// Returns null when the record or its requested mutex cannot be made. pHead, count and pLock are
// not set here, so an empty list depends on zeroed memory from Mem_OS_Malloc.
obj_list_t *Obj_List_Create(u32 threadSafe)
{
    auto *list = static_cast<obj_list_t *>(Mem_OS_Malloc(sizeof(obj_list_t)));
    if (list == nullptr) return nullptr;
    list->isThreadSafe = static_cast<u8>(threadSafe);
    list->Length = Obj_List_Length;
    list->Append = Obj_List_Append;
    list->Head = Obj_List_Head;
    list->Insert = Obj_List_Insert;
    list->Sort = Obj_List_Sort;
    list->Remove = Obj_List_Remove;
    list->Clear = Obj_List_Clear;
    list->Find_Item = Obj_List_Find_Item;
    if (list->isThreadSafe) {
        Mutex_OS_Init(&list->pLock);
        // The return below passes list on, so this path yields null through Mem_OS_Free clearing
        // the pointer it is given.
        if (list->pLock == nullptr) Mem_OS_Free(&list);  // a "thread-safe" list without its lock is worse than none
    }
    return list;
}

// Frees the nodes, the mutex and the record but not the items. No other thread may still be using
// the list, because the lock is released before the mutex and the record go away.
void Obj_List_Destroy(obj_list_t **handle)
{
    if (handle == nullptr || *handle == nullptr) return;
    obj_list_t *list = *handle;
    Mutex_OS_Lock(list->pLock);
    Obj_List_Node_Delete_All(list->pHead);
    list->pHead = nullptr;
    list->count = 0;
    Mutex_OS_Unlock(list->pLock);
    Mutex_OS_Destroy(&list->pLock);
    Mem_OS_Free(handle);
}

// ---------------------------------------------------------------------------------------------
// The queue.

static u32 Obj_Queue_Length(obj_queue_t *queue)
{
    if (queue == nullptr) return 0;
    Container_Guard guard(queue);
    return queue->count;
}

// Adds at the tail in constant time. If no node can be allocated the item is not queued, and
// nothing is returned to say so.
static void Obj_Queue_Push(obj_queue_t *queue, void *item)
{
    if (queue == nullptr) return;
    Container_Guard guard(queue);
    obj_list_node_t *node = Obj_List_Node_Create(item);
    if (node == nullptr) return;
    if (queue->count == 0 || queue->pTail == nullptr) {
        queue->pHead = node;
    } else {
        queue->pTail->pNext = node;
        node->pPrev = queue->pTail;
    }
    queue->pTail = node;
    queue->count++;
}

// Takes the oldest item off and returns it without waiting. Null means empty, or a queued null
// item.
static void *Obj_Queue_Pop(obj_queue_t *queue)
{
    if (queue == nullptr) return nullptr;
    Container_Guard guard(queue);
    if (queue->pHead == nullptr || queue->count == 0) return nullptr;
    obj_list_node_t *node = queue->pHead;
    void *item = node->pItem;
    // The head moves on before the node is freed; the delete then clears the new head's pPrev,
    // because the old head had none.
    queue->pHead = node->pNext;
    Obj_List_Node_Delete(node);
    queue->count--;
    // After A and B are pushed, the first pop leaves B as head and tail. The second empties the
    // queue, and pTail must be cleared because it points at the freed node.
    if (queue->count == 0) {
        queue->pHead = nullptr;
        queue->pTail = nullptr;
    }
    return item;
}

// Returns the front item but leaves it queued, so repeated calls give the same item until Pop
// removes it.
static void *Obj_Queue_Try_Pop(obj_queue_t *queue)
{
    if (queue == nullptr) return nullptr;
    Container_Guard guard(queue);
    if (queue->pHead == nullptr || queue->count == 0) return nullptr;
    return queue->pHead->pItem;
}

static u32 Obj_Queue_Find_Item(obj_queue_t *queue, const void *key, u32 kind, void **out)
{
    if (queue == nullptr) return 0;
    Container_Guard guard(queue);
    if (queue->count == 0) return 0;
    // Searches from the oldest item on, and a match stays in the queue.
    return Obj_List_Node_Find_Item(queue->pHead, key, kind, out);
}

// Follows the same pattern as Obj_List_Create, including the need for zeroed memory and a null
// result when the mutex cannot be made.
obj_queue_t *Obj_Queue_Create(u32 threadSafe)
{
    auto *queue = static_cast<obj_queue_t *>(Mem_OS_Malloc(sizeof(obj_queue_t)));
    if (queue == nullptr) return nullptr;
    queue->isThreadSafe = static_cast<u8>(threadSafe);
    queue->Length = Obj_Queue_Length;
    queue->Push = Obj_Queue_Push;
    queue->Pop = Obj_Queue_Pop;
    queue->Try_Pop = Obj_Queue_Try_Pop;
    queue->Find_Item = Obj_Queue_Find_Item;
    if (queue->isThreadSafe) {
        Mutex_OS_Init(&queue->pLock);
        if (queue->pLock == nullptr) Mem_OS_Free(&queue);
    }
    return queue;
}

// Items still queued are dropped without being freed, so a caller that must release them should
// pop them first. As with the list, other threads must be finished with the queue.
void Obj_Queue_Destroy(obj_queue_t **handle)
{
    if (handle == nullptr || *handle == nullptr) return;
    obj_queue_t *queue = *handle;
    Mutex_OS_Lock(queue->pLock);
    Obj_List_Node_Delete_All(queue->pHead);
    queue->pHead = nullptr;
    queue->pTail = nullptr;
    queue->count = 0;
    Mutex_OS_Unlock(queue->pLock);
    Mutex_OS_Destroy(&queue->pLock);
    Mem_OS_Free(handle);
}
