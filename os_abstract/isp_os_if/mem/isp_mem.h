#pragma once
// The PL address-range allocator: named ranges of a fixed address window, handed out by a cursor
// that only moves forward; a name already listed gets its block back.
#include "obj_list.h"
#include "os_types.h"

#define ISP_PL_MEM_START 0x48000000u
#define ISP_PL_MEM_END 0x6FFFFFFFu
#define ISP_PL_MEM_NAME_SIZE 32
#define ISP_PL_MEM_UNIT 256u

typedef struct pl_mem_block {
    char name[ISP_PL_MEM_NAME_SIZE];
    u32 start;
    u32 end;  // inclusive
    u32 length;
} pl_mem_block_t;

typedef struct pl_mem pl_mem_t;
struct pl_mem {
    u32 initialised;
    u32 start;
    u32 end;      // inclusive
    u32 cursor;   // next free address
    u32 freeLen;
    obj_list_t *pBlockList;  // thread-safe
    s32 (*Alloc)(pl_mem_t *thiz, const char *name, u32 length, u32 alignment, pl_mem_block_t **ppBlock);
    s32 (*Free)(pl_mem_t *thiz, pl_mem_block_t **ppBlock);
    void (*Print)(pl_mem_t *thiz);
};

// The instance over 0x48000000..0x6FFFFFFF, created on first use; none when out of memory.
pl_mem_t *Isp_PL_Mem_Get_Instance(void);
s32 Isp_PL_Mem_Init(pl_mem_t *thiz, u32 start, u32 end);
s32 Isp_PL_Mem_Deinit(pl_mem_t *thiz);
// Deinitialises and frees the instance when one exists.
void Isp_PL_Mem_Destroy(void);
s32 Isp_PL_Mem_Alloc(pl_mem_t *thiz, const char *name, u32 length, u32 alignment, pl_mem_block_t **ppBlock);
s32 Isp_PL_Mem_Free(pl_mem_t *thiz, pl_mem_block_t **ppBlock);
void Isp_PL_Mem_Print(pl_mem_t *thiz);
// The instance's Alloc, Free and Print.
s32 Isp_PL_Mem_Alloc_Buffer(const char *name, u32 length, u32 alignment, pl_mem_block_t **ppBlock);
s32 Isp_PL_Mem_Free_Buffer(pl_mem_block_t **ppBlock);
void Isp_PL_Mem_Show(void);
