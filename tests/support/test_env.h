#pragma once
// Per-process test environment: a fresh working directory for every test process.

// The temporary working directory of this test process.
const char *Test_Env_Dir(void);
// Called once before the tests run / after they ran (real-time off, simulation root, ...).
void Test_Env_Setup(void);
void Test_Env_Teardown(void);
