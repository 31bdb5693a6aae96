/*
 * Storage for the board name; zero-filled until something writes it.
 */
#include "board_name.h"

char BoardName[BOARD_NAME_SIZE];
