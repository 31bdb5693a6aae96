// The API menu's ISP ids against the blocks of a real node: a block that serves events owns every
// id the menu gives it.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fw_api_cfg.h"
#include "isp_api.h"
#include "isp_submod_test_support.h"

namespace {

struct menu_id_t {
    std::string name;
    u32 id;
};

// The 0x3MMPP lines of the menu, by the module type they route to.
std::map<s32, std::vector<menu_id_t>> Menu_Isp_Ids()
{
    std::map<s32, std::vector<menu_id_t>> out;
    for (const char *const *line = g_apiMenu; *line != nullptr; ++line) {
        const std::string l = *line;
        const size_t open = l.find('['), id = l.find("[id:0x");
        if (open == std::string::npos || id == std::string::npos) continue;
        const u32 v = static_cast<u32>(std::stoul(l.substr(id + 6), nullptr, 16));
        if ((v >> 16) != 3) continue;
        out[ISP_API_Route(v)].push_back({l.substr(l.find_first_not_of('#'), open - l.find_first_not_of('#')), v});
    }
    return out;
}

class IspMenuIds : public IspBlockTest {};

constexpr u32 k_untouched = 0x5A5A5A5Au;

}  // namespace

TEST_F(IspMenuIds, BlocksThatServeEventsOwnEveryMenuIdRoutedToThem)
{
    Node(0, {Stream(IMAGE_FORMAT_NV12, 1920, 1080, 0x18)});
    ASSERT_TRUE(Ret_Is_Ok(ISP_Initial(m_init)));
    size_t served = 0;
    std::vector<s32> placeholders;
    for (const auto &[type, ids] : Menu_Isp_Ids()) {
        std::vector<std::string> unknown;
        size_t untouched = 0;
        for (const menu_id_t &m : ids) {
            node_event_work_t work = {};
            work.evt = node_event_t{META_EVT_STATUS_PENDING, 0, m.id, META_EVT_DIRT_READ, k_untouched, 0, nullptr, 0, 0};
            ISP_Handle_Events(m_init, &work);
            if (work.evt.data == ISP_API_UNKNOWN_DATA) unknown.push_back(m.name);
            if (work.evt.data == k_untouched) untouched++;
        }
        if (untouched == ids.size() || unknown.size() == ids.size()) {
            placeholders.push_back(type);  // no handler of its own yet
            continue;
        }
        served += ids.size();
        EXPECT_TRUE(unknown.empty()) << "module type " << type << ": " << testing::PrintToString(unknown);
    }
    EXPECT_GT(served, 0u);
    RecordProperty("placeholders", testing::PrintToString(placeholders));
}
