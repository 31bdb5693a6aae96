#include "test_env.h"

void Test_Env_Setup(void) {}
void Test_Env_Teardown(void) {}
