// The lumacam program.
#include "app_layer.h"

// The platform de-initialisation request goes out when the process ends, however it ends.
__attribute__((destructor)) static void Lumacam_Exit(void) { App_Layer_Exit(); }

int main(int argc, char **argv) { return App_Layer_Process(argc, argv); }
