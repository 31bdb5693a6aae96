#pragma once
// The board name as read from the platform at start-up (line end included); the HAL's
// board-identity read fills it, the CSI loaders and the ISP top block compare its start.
constexpr unsigned BOARD_NAME_SIZE = 256;

extern char BoardName[BOARD_NAME_SIZE];
