#pragma once
// Stand-ins for the camera devices and the command transports, linked into the loop tests in place
// of the program's own: each camera's device answers as told and records what the loop asked of it.
#include <string>
#include <vector>

#include "app_device.h"
#include "niss.h"

enum fake_op_t : u32 {
    FAKE_OPEN = 0, FAKE_QUERY, FAKE_INIT, FAKE_CONFIGURE, FAKE_REQUEST, FAKE_FLUSH, FAKE_CLOSE, FAKE_DUMP, FAKE_OP_NUM
};

typedef struct fake_cam {
    bool present = false;           // Device_Get_Instance gives a device for the camera
    s32 result[FAKE_OP_NUM] = {};   // what each operation answers
    u32 failTimes[FAKE_OP_NUM] = {};  // answer result[] this many times, then 0 (0: always result[])
    u32 calls[FAKE_OP_NUM] = {};
    // Requests: the first holdRequests answer 0 without being accepted (the camera is not streaming
    // yet), and request n (from 0) takes requestUs[n] microseconds, as a pipeline's set-up does.
    u32 holdRequests = 0;
    std::vector<u32> requestUs{};
    u64 lastDump = 0;
} fake_cam_t;

// Every camera absent, nothing recorded.
void Fake_Device_Reset(void);
fake_cam_t &Fake_Cam(u32 cam);
// The operations in call order, as "open 0", "flush 1", ...
std::vector<std::string> Fake_Device_Log(void);
void Fake_Device_Log_Clear(void);
// The device record of a camera (state, capability metadata).
device_t &Fake_Device(u32 cam);

// The Ethernet transport given to option -n (absent after a reset).
typedef struct fake_eth {
    bool present = false;
    s32 initResult = 0;
    std::vector<std::string> toRead;  // texts Read delivers, one per call, oldest first
    u32 reads = 0;
    std::vector<std::string> written;  // every Write, as its bytes
    u32 executes = 0;
    u32 deinits = 0;
} fake_eth_t;

void Fake_Eth_Reset(void);
// Adds a text for Read (thread-safe: the command thread reads it).
void Fake_Eth_Push(const std::string &text);
// Snapshots (thread-safe).
std::vector<std::string> Fake_Eth_Written(void);
u32 Fake_Eth_Reads(void);
fake_eth_t Fake_Eth_State(void);
void Fake_Eth_Set(bool present, s32 initResult);
