#pragma once
// Records of the 3A that other units hold or read in place: the face information kept in the node
// context, and the AE statistics control record that the AE keeps and the ISP's AE statistics
// block programs its weights and windows from every frame (through the frame record's
// aeWeightMesh). One definition each, shared by both sides.
#include <atomic>
#include <cstddef>

#include "os_types.h"

// ---------------------------------------------------------------- face information

#define FACE_MAX_NUM 4u
#define FACE_LANDMARK_NUM 14u  // seven points x, y: eyes' corners, mouth corners, nose

typedef struct face_rect {
    u32 id;  // carried with the face by the sort; nothing sets or reads it
    u32 x;
    u32 y;
    u32 w;
    u32 h;
} face_rect_t;

// Up to four faces as a detector outside the ISP stack reports them through the face events, in
// the coordinates of the detection image.
typedef struct face_info {
    u8 faceNum;  // faces 0 .. faceNum - 1 are valid
    u16 detectImgWidth;
    u16 detectImgHeight;
    face_rect_t faces[FACE_MAX_NUM];
    u8 confidence[FACE_MAX_NUM];  // 0 .. 100
    u8 rotAngle[FACE_MAX_NUM];    // degrees, 0 .. 180
    u16 landmarks[FACE_MAX_NUM][FACE_LANDMARK_NUM];
    face_rect_t landmarkRoi[FACE_MAX_NUM];  // the landmark-corrected rectangle (id never written)
    u8 useLandmarkRoi[FACE_MAX_NUM];        // landmarkRoi was derived in the current frame
} face_info_t;

static_assert(offsetof(face_info_t, faces) == 8 && offsetof(face_info_t, landmarks) == 96);
static_assert(offsetof(face_info_t, landmarkRoi) == 208 && sizeof(face_info_t) == 292);

// ---------------------------------------------------------------- AE statistics control record

#define AE_STATS_MESH_NUM 1024u  // 32 x 32 blocks, row by row
#define AE_STATS_WINDOW_NUM 4u
#define AE_STATS_LEVEL_INIT 4095u

// A statistics window in pixels.
typedef struct ae_stats_roi {
    u8 enable;
    u16 x;
    u16 y;
    u16 w;
    u16 h;
} ae_stats_roi_t;

// The AE statistics control record in the AE's layout and names. The AE statistics block reads
// the same bytes under its own names (the accessors below): the update and mismatch bytes are
// meshUpdate[0..3], the AEP level the u16, the sub-windows yuvWindow, the AEP and AAC window
// overrides rawRoiReg and yuvRoiReg.
typedef struct ae_stats_ctrl {
    u8 meshUpdate[4];        // set when the mesh is rebuilt; the statistics block writes the last two
    u8 adbHwFrameNum;        // anti-banding hardware frame count
    u8 adbRowBlocks;         // rows of the anti-banding window in blocks of 128; 0: the block's own
    u8 adbCfg[2];            // anti-banding configuration bytes
    u16 aepLevel;            // AE_STATS_LEVEL_INIT after creation
    u32 weightMesh[AE_STATS_MESH_NUM];  // the hardware uses the low 4 bits
    ae_stats_roi_t yuvWindow[AE_STATS_WINDOW_NUM];
    ae_stats_roi_t rawRoiReg;
    ae_stats_roi_t yuvRoiReg;
    u32 weightSum;  // sum of the table mesh
} ae_stats_ctrl_t;

static_assert(sizeof(ae_stats_roi_t) == 10);
static_assert(offsetof(ae_stats_ctrl_t, meshUpdate) == 0 && offsetof(ae_stats_ctrl_t, adbHwFrameNum) == 4);
static_assert(offsetof(ae_stats_ctrl_t, aepLevel) == 8);
static_assert(offsetof(ae_stats_ctrl_t, weightMesh) == 12);
static_assert(offsetof(ae_stats_ctrl_t, yuvWindow) == 4108 && offsetof(ae_stats_ctrl_t, rawRoiReg) == 4148);
static_assert(offsetof(ae_stats_ctrl_t, yuvRoiReg) == 4158);
static_assert(offsetof(ae_stats_ctrl_t, weightSum) == 4168);
static_assert(sizeof(ae_stats_ctrl_t) == 4172, "AE statistics control record layout");

// The AE statistics block's names for the record's fields.
enum ae_stats_flag_t : u32 {
    AE_STATS_AEP_WEIGHT_UPDATE = 0,
    AE_STATS_AAC_WEIGHT_UPDATE = 1,
    AE_STATS_AEP_WEIGHT_MISMATCH = 2,
    AE_STATS_AAC_WEIGHT_MISMATCH = 3,
};
// The AE rebuilds the mesh and raises the flags on its own threads (an event's among them) while the
// statistics block reads them and writes the mismatch flags on the request thread: the flags and
// the mesh's words are read and written whole, one at a time. A frame that packs a mesh half
// rebuilt writes it, reads it back against the finished mesh on a later frame and writes again.
inline std::atomic_ref<u8> AeStat_Flag(ae_stats_ctrl_t &rec, ae_stats_flag_t flag)
{
    return std::atomic_ref<u8>(rec.meshUpdate[flag]);
}
inline void Ae_Stats_Raise_Flags(ae_stats_ctrl_t &rec, u32 from = 0)
{
    for (u32 i = from; i < 4; ++i) std::atomic_ref<u8>(rec.meshUpdate[i]).store(1, std::memory_order_relaxed);
}
inline u32 Ae_Stats_Mesh_Word(ae_stats_ctrl_t &rec, u32 k)
{
    return std::atomic_ref<u32>(rec.weightMesh[k]).load(std::memory_order_relaxed);
}
inline void Ae_Stats_Set_Mesh_Word(ae_stats_ctrl_t &rec, u32 k, u32 w)
{
    std::atomic_ref<u32>(rec.weightMesh[k]).store(w, std::memory_order_relaxed);
}
inline u16 &AeStat_Aep_Level(ae_stats_ctrl_t &rec) { return rec.aepLevel; }
inline u32 *AeStat_Block_Weights(ae_stats_ctrl_t &rec) { return rec.weightMesh; }
inline ae_stats_roi_t &AeStat_Sub_Window(ae_stats_ctrl_t &rec, u32 i) { return rec.yuvWindow[i]; }
inline ae_stats_roi_t &AeStat_Aep_Override(ae_stats_ctrl_t &rec) { return rec.rawRoiReg; }
inline ae_stats_roi_t &AeStat_Aac_Override(ae_stats_ctrl_t &rec) { return rec.yuvRoiReg; }

// ---------------------------------------------------------------- AF statistics window record

#define AF_GAMMA_POINTS 33u

// The focus-statistics window the AF keeps inside its context; the AF statistics block copies it
// into its registers in frames whose `update` is 1 (the AF clears `update` at each of its frames).
typedef struct af_stat_cfg {
    u8 update;
    u8 rawSelect;  // 1 for raw statistics (read by nothing in the block: the gamma stays the tuning's)
    u16 roiX;      // window origin in pixels, even
    u16 roiY;
    u16 roiW;  // window size, aligned to 2 (to 4 with downsampRatio 3)
    u16 roiH;
    u8 blockNumX;  // 1..9
    u8 blockNumY;
    u8 yuvSelect;  // source-select flags, both 1 for YUV statistics
    u8 yuvSelect2;
    u16 intlvM;  // block width and height in pixels
    u16 intlvN;
    u16 downsampRatio;
    u32 bloomingThr;  // its low 16 bits reach the block
    u32 gammaLut[AF_GAMMA_POINTS];
} af_stat_cfg_t;
static_assert(offsetof(af_stat_cfg_t, roiX) == 2 && offsetof(af_stat_cfg_t, blockNumX) == 10);
static_assert(offsetof(af_stat_cfg_t, intlvM) == 14 && offsetof(af_stat_cfg_t, bloomingThr) == 20);
static_assert(sizeof(af_stat_cfg_t) == 156);
