#include "protocol_test_support.h"
