// What the output stages latch at a start of frame.
#include "isp/sim_isp_internal.h"
#include "isp/sim_output_stages.h"
#include "sim_node.h"

// Gathers the register words the output stages need into one record, so a later register write
// does not change what the frame is drawn with. The TOP words come from bank 0, the block words
// from the bank chosen for the camera. The colour lookup's cube is shared through a cache in the
// ISP state and joins the record while that stage is on. Sim_Output_Stages later decodes the
// record without going back to the registers.
sim_latched_words_t Sim_Output_Latch(u32 camera, u32 frame)
{
    // Held to the return, since the register state and the cube cache updated below are shared.
    sim_lock_guard_t lock(Sim_Mutex());
    const sim_isp_state &s = Sim_Isp_State();
    const u32 bank = Sim_Isp_Camera_Bank(s, camera);
    sim_latched_words_t w;
    w.frame = frame;
    // TOP serves every context.
    w.top = Sim_Isp_Bank_Word(s, 0, SIM_REG_TOP_CTRL0);
    for (u32 i = 0; i < SIM_BLC_WORDS; ++i) w.blc[i] = Sim_Isp_Bank_Word(s, bank, SIM_REG_BLC_BASE + 4u * i);
    for (u32 i = 0; i < SIM_DGN_WORDS; ++i) w.dgn[i] = Sim_Isp_Bank_Word(s, bank, SIM_REG_DGN_BASE + 4u * i);
    for (u32 i = 0; i < SIM_CCM_WORDS; ++i) w.colour.ccm[i] = Sim_Isp_Bank_Word(s, bank, SIM_REG_CCM_BASE + 4u * i);
    for (u32 i = 0; i < SIM_CSC_WORDS; ++i) w.colour.csc[i] = Sim_Isp_Bank_Word(s, bank, SIM_REG_CSC_BASE + 4u * i);
    for (u32 i = 0; i < SIM_CSC2_WORDS; ++i) w.colour.csc2[i] = Sim_Isp_Bank_Word(s, bank, SIM_REG_CSC2_BASE + 4u * i);
    // Reads csc[0] from the record, so it has to follow the CSC loop above.
    w.unmodelled = Sim_Colour_Unmodelled(Sim_Isp_Bank_Word(s, 0, SIM_REG_TOP_CTRL1), Sim_Isp_Bank_Word(s, bank, SIM_REG_CLUT_CTRL),
                                         Sim_Isp_Bank_Word(s, bank, SIM_REG_HSV_CTRL), w.colour.csc[0]);
    for (u32 i = 0; i < SIM_GGC_WORDS; ++i) w.ggc[i] = Sim_Isp_Bank_Word(s, bank, SIM_REG_GGC_BASE + 4u * i);
    for (u32 i = 0; i < SIM_LTM_WORDS; ++i) w.ltm[i] = Sim_Isp_Bank_Word(s, bank, SIM_REG_LTM_BASE + 4u * i);
    for (u32 i = 0; i < SIM_PCE_WORDS; ++i) w.pce[i] = Sim_Isp_Bank_Word(s, bank, SIM_REG_PCE_BASE + 4u * i);
    // The instances do not lie at an even spacing, hence the base table; the record packs them
    // flat. Word 7 of instance 2 comes from 0x83C02124 and lands in sde[23].
    for (u32 n = 0; n < 4u; ++n)
        for (u32 i = 0; i < SIM_SDE_WORDS; ++i)
            w.sde[SIM_SDE_WORDS * n + i] = Sim_Isp_Bank_Word(s, bank, SIM_SDE_BASES[n] + 4u * i);
    for (u32 i = 0; i < 2u; ++i) {
        w.q2l[i] = Sim_Isp_Bank_Word(s, bank, SIM_REG_Q2L_BASE + 4u * i);
        w.l2q[i] = Sim_Isp_Bank_Word(s, bank, SIM_REG_L2Q_BASE + 4u * i);
    }
    for (u32 i = 0; i < SIM_HSV_WORDS; ++i) w.hsv[i] = Sim_Isp_Bank_Word(s, bank, SIM_REG_HSV_BASE + 4u * i);
    for (u32 i = 0; i < SIM_CSC_CHROMA_WORDS; ++i)
        w.cscChroma[i] = Sim_Isp_Bank_Word(s, bank, SIM_REG_CSC_CHROMA_BASE + 4u * i);
    Sim_Impair_Latch(s, bank, w.top, &w.imp);
    for (u32 i = 0; i < SIM_CMB_WORDS; ++i) w.cmb[i] = Sim_Isp_Bank_Word(s, bank, SIM_REG_CMB_BASE + 4u * i);
    w.clutPresent = (s.capWordA & SIM_CLUT_PRESENT) != 0;
    w.topCtrl1 = Sim_Isp_Bank_Word(s, 0, SIM_REG_TOP_CTRL1);
    for (u32 i = 0; i < SIM_CLUT_WORDS; ++i) w.clut[i] = Sim_Isp_Bank_Word(s, bank, SIM_REG_CLUT_LUT + 4u * i);
    // This call only asks whether the stage is on, so it passes no cube; with the stage off the
    // record's cube stays null.
    if (w.clutPresent && Sim_Clut_Stage(true, w.topCtrl1, w.clut.data(), nullptr, "").on) {
        // The SRAM is one for every context; its cube is made again only after a window write.
        sim_isp_state &m = Sim_Isp_State();
        if (m.clutCubeAt != m.clutWrites) {
            // A new cube rather than the old one refilled: records of earlier frames may still
            // share the old one. A failed build is cached too, as null with its reason, and is not
            // tried again before the next window write.
            auto cube = std::make_shared<sim_clut_cube_t>();
            m.clutWhy.clear();
            m.clutCube = Sim_Clut_Cube_From_Banks(m.clut, cube.get(), &m.clutWhy) ? std::move(cube) : nullptr;
            m.clutCubeAt = m.clutWrites;
        }
        w.clutCube = m.clutCube;
        w.clutWhy = m.clutWhy;
    }
    return w;
}
