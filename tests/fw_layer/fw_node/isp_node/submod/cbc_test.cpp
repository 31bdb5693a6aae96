#include "front_end_test_support.h"
