// Board identity files under /sys/class/dmi/id: read-only, one line each, present only for the
// fields the board names.
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "sim_board.h"
#include "sim_models.h"
#include "sim_node.h"

namespace {

// Serves the board's vendor, name and serial as small read-only text nodes. Sim_Dmi_Start fills
// the text of a g_dmi entry and registers the entry itself as the node context, which is where
// Dmi_Read later finds the text. Sim_Dmi_Stop empties the texts under the simulation's mutex.
struct dmi_file {
    const char *path;
    std::string text;  // the value with its line end
};

dmi_file g_dmi[] = {
    {"/sys/class/dmi/id/board_vendor", {}},
    {"/sys/class/dmi/id/board_name", {}},
    {"/sys/class/dmi/id/board_serial", {}},
};

s32 Dmi_Open(sim_open_t *of)
{
    if ((of->flags & O_ACCMODE) != O_RDONLY || (of->flags & (O_CREAT | O_TRUNC))) return -EACCES;
    of->priv = nullptr;  // the read offset, kept in the pointer itself
    return 0;
}

ssize_t Dmi_Read(sim_open_t *of, void *buf, size_t len)
{
    const std::string &text = static_cast<const dmi_file *>(of->nodeCtx)->text;
    size_t pos = reinterpret_cast<uintptr_t>(of->priv);
    // Also covers a text emptied by Sim_Dmi_Stop while the offset is above 0: the subtraction
    // below would wrap around without this test.
    if (pos >= text.size()) return 0;
    size_t n = text.size() - pos < len ? text.size() - pos : len;
    memcpy(buf, text.data() + pos, n);
    of->priv = reinterpret_cast<void *>(pos + n);
    return static_cast<ssize_t>(n);
}

const sim_node_ops_t k_dmiOps = {
    .open = Dmi_Open,
    .close = nullptr,
    .ioctl = nullptr,
    .poll = nullptr,
    .mmap = nullptr,
    .munmap = nullptr,
    .read = Dmi_Read,
};

}  // namespace

s32 Sim_Dmi_Start(const sim_board_t *board)
{
    // Paired with g_dmi by index, so both arrays must keep the same order and length.
    const std::optional<std::string> *values[] = {&board->vendor, &board->name, &board->serial};
    for (size_t i = 0; i < sizeof g_dmi / sizeof g_dmi[0]; ++i) {
        if (!values[i]->has_value()) continue;
        g_dmi[i].text = **values[i] + "\n";
        s32 rc = Sim_Node_Register(g_dmi[i].path, &k_dmiOps, &g_dmi[i]);
        if (rc < 0) return rc;
    }
    return 0;
}

void Sim_Dmi_Stop(void)
{
    sim_lock_guard_t lock(Sim_Mutex());
    for (auto &f : g_dmi) f.text.clear();
}
