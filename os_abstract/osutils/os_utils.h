#pragma once
// Locks, files, directories, time, arithmetic and the zeroing allocator.
#include <dirent.h>
#include <pthread.h>
#include <sys/stat.h>

#include <cstdio>

#include "os_types.h"

// Heap block holding one default POSIX mutex (the condition-variable wrappers wait on it).
typedef struct mutex_os {
    pthread_mutex_t mutex;
} mutex_os_t;
// Heap block holding one process-private spin lock.
typedef struct spinlock_os {
    pthread_spinlock_t lock;
} spinlock_os_t;

typedef struct {
    u32 year;
    u32 month;
    u32 day;
    u32 hour;
    u32 minute;
    u32 second;
    u64 usec;
} date_time_t;

void Mutex_OS_Init(mutex_os_t **handle);
void Mutex_OS_Lock(mutex_os_t *mutex);
void Mutex_OS_Unlock(mutex_os_t *mutex);
void Mutex_OS_Destroy(mutex_os_t **handle);

void Spinlock_OS_Init(spinlock_os_t **handle);
s32 Spinlock_OS_Lock(spinlock_os_t *lock);
s32 Spinlock_OS_Unlock(spinlock_os_t *lock);
void Spinlock_OS_Destroy(spinlock_os_t **handle);

FILE *FS_OS_Open(const char *path, const char *mode);
s32 FS_OS_Close(FILE *file);
size_t FS_OS_Write(FILE *file, const void *data, size_t len);
size_t FS_OS_Read(FILE *file, void *buf, size_t len);
size_t FS_OS_ReadLine(FILE *file, char *buf, size_t size);
long FS_OS_Size(FILE *file);
s32 FS_OS_Seek(FILE *file, u32 offset);
s32 FS_OS_Sync(FILE *file);
// The status of the file at an absolute path (mapped as for FS_OS_Open): 0, or -errno.
s32 FS_OS_Stat(const char *path, struct stat *st);

DIR *DIR_OS_Open(const char *path);
struct dirent *DIR_OS_Read(DIR *dir);
s32 DIR_OS_Close(DIR *dir);

void Time_OS_Msleep(u32 ms);
void Time_OS_Usleep(u32 us);
date_time_t Time_OS_Get_Cur_Datetime(void);
u64 Time_OS_Get_Cur_Timestamp(void);

u32 Math_OS_DIV_Interger(u32 a, u32 b);
u32 Math_OS_DIV_Interger_Round(u32 a, u32 b);
double Math_OS_DIV_Float(double a, double b);
u32 Math_OS_DIV_Float_Round(double a, double b);
s32 Clip(s32 v, s32 lo, s32 hi);
u32 Round(float x);
u64 Power(u32 base, u32 n);
s32 Abs(s32 v);

void *Mem_OS_Malloc(size_t size);
// Frees the block the pointer holds and clears the owner's pointer.
void Mem_OS_Free_Ptr(void **pointer);
#define Mem_OS_Free(pp) Mem_OS_Free_Ptr(reinterpret_cast<void **>(pp))
void Mem_OS_Dump(const void *pointer, size_t size);
