#pragma once
// The two containers: a doubly linked list and a FIFO of untyped item pointers. Their operations
// live in the records; optionally every operation takes the container's own mutex. Neither owns
// its items nor ever waits for one.
#include "os_types.h"
#include "os_utils.h"

typedef struct obj_list_node {
    void *pItem;
    struct obj_list_node *pPrev;
    struct obj_list_node *pNext;
} obj_list_node_t;

// Match kinds of Find_Item.
enum obj_find_kind_t : u32 {
    OBJ_FIND_POINTER = 0,  // the item pointer equals the key
    OBJ_FIND_WORD32 = 1,   // first 32-bit word of the item equals the first 32-bit word at the key
    OBJ_FIND_WORDPTR = 2,  // first pointer-sized words equal
    OBJ_FIND_STRING = 3,   // the item, as a NUL-terminated string, equals the key string
};

typedef struct obj_list obj_list_t;
typedef struct obj_queue obj_queue_t;

struct obj_list {
    obj_list_node_t *pHead;
    u32 count;
    u8 isThreadSafe;
    mutex_os_t *pLock;
    u32 (*Length)(obj_list_t *list);
    obj_list_t *(*Append)(obj_list_t *list, void *item);
    void *(*Head)(obj_list_t *list);
    obj_list_t *(*Insert)(obj_list_t *list, obj_list_node_t *node, void *item);
    obj_list_t *(*Sort)(obj_list_t *list, u32 keyOffset);
    obj_list_t *(*Remove)(obj_list_t *list, void *item);
    obj_list_t *(*Clear)(obj_list_t *list);
    u32 (*Find_Item)(obj_list_t *list, const void *key, u32 kind, void **out);
};

struct obj_queue {
    obj_list_node_t *pHead;
    obj_list_node_t *pTail;
    u32 count;
    u8 isThreadSafe;
    mutex_os_t *pLock;
    u32 (*Length)(obj_queue_t *queue);
    void (*Push)(obj_queue_t *queue, void *item);
    void *(*Pop)(obj_queue_t *queue);
    void *(*Try_Pop)(obj_queue_t *queue);
    u32 (*Find_Item)(obj_queue_t *queue, const void *key, u32 kind, void **out);
};

obj_list_t *Obj_List_Create(u32 threadSafe);
void Obj_List_Destroy(obj_list_t **handle);
obj_queue_t *Obj_Queue_Create(u32 threadSafe);
void Obj_Queue_Destroy(obj_queue_t **handle);

// Node chains: no lock, no count.
obj_list_node_t *Obj_List_Node_Create(void *item);
void Obj_List_Node_Delete(obj_list_node_t *node);
void Obj_List_Node_Delete_All(obj_list_node_t *first);
obj_list_node_t *Obj_List_Node_Append(obj_list_node_t *first, void *item);
obj_list_node_t *Obj_List_Node_Insert(obj_list_node_t *node, void *item);
obj_list_node_t *Obj_List_Node_Sort(obj_list_node_t *first, u32 keyOffset);
obj_list_node_t *Obj_List_Node_Remove(obj_list_node_t *first, void *item);
u32 Obj_List_Node_Find_Item(obj_list_node_t *first, const void *key, u32 kind, void **out);
