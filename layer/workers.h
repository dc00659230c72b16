// The drawing worker pool: one worker per processor used (1 to 4) runs
// row-parallel pixel work, the thread that posts being one of them. A poster
// cuts a job, or a stack of jobs over shared rows, into bands of rows (or
// posts one record per plane), wakes the other workers and takes bands itself
// beside them; it returns only when every band is done. Posters from
// different threads are serialised.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

constexpr uint32_t MAX_WORKERS = 4;
// Room of each stretch table.
constexpr uint32_t STRETCH_TABLE_SIZE = 16448;

enum WorkerJobCode : int32_t {
  JOB_NONE = 0,
  JOB_SCALE_11 = 11,  // nearest-neighbour frame stretch
  JOB_SCALE_21 = 21,  // bilinear frame stretch
  JOB_SCALE_41 = 41,  // 2 x 2 supersampled bilinear image scaling
  JOB_CLEAR = 100,               // rows of the destination span set to zero
  JOB_BLEND = 101,               // rows through the opaque blend table
  JOB_BLEND_MASKED = 102,        // rows through the mask table
  JOB_ALPHA_BLEND = 103,         // rows through the source-alpha table
  JOB_ALPHA_BLEND_MASKED = 104,  // rows through the mask x source-alpha table
  JOB_KIM_RAW = 1000,            // kim planes: copy
  JOB_KIM_DEFLATE = 1001,        // inflate
  JOB_KIM_SNP = 1002,            // Snappy-style decode
  JOB_KIM_WEBP = 1003,           // WebP decode
};

// Stretch and scaling jobs (11, 21, 41). Positions of jobs 21 and 41 are in
// 1/100 pixel.
struct StretchJob {
  int32_t colBegin;      // first output column drawn
  int32_t colEnd;        // end output column (exclusive)
  int32_t srcX;          // 11: source x offset in pixels; 21, 41: 1/100 pixel
  int32_t srcY;          // 11: source y offset in rows; 21, 41: 1/100 pixel
  int32_t srcYEnd;       // 21, 41: end of the source span in y
  int32_t srcRowPixels;  // source row length in pixels
  int32_t srcHeight;     // 41: source height in rows
  int32_t outRow;        // 11: output row length in pixels; 21, 41: 1/100 pixel
  int32_t outHeight;     // 21, 41: output height in 1/100 pixel
  uint8_t* outPixels;
  const uint8_t* srcPixels;
};

// Blend jobs (101 to 104): the band rows y are drawn from source row
// srcY + y into destination row dstY + y. Each buffer's rows are its own
// width long; the mask row sits at the source's row and column. The clear
// (100) zeroes the same destination span and reads no source.
struct BlendJob {
  int32_t width;  // pixels of the drawn span
  int32_t srcX;
  int32_t srcY;
  int32_t dstX;
  int32_t dstY;
  uint8_t* dstPixels;
  int32_t dstWidth;
  const uint8_t* srcPixels;
  int32_t srcWidth;
  int32_t blendMode;  // the drawn layer's blend mode, 0..18
  int32_t alpha;      // the drawn layer's alpha, 0..256
  int32_t maskProgress;
  int32_t maskSlope;
  const uint8_t* maskPixels;  // 102 and 104
  int32_t maskWidth;
};

// kim plane jobs (1000 to 1003).
struct KimPlaneJob {
  uint32_t plane1Unpacked;
  uint32_t plane1Packed;
  uint32_t plane2Unpacked;
  uint32_t plane2Packed;
  int32_t imageWidth;
  int32_t imageHeight;
  uint8_t* layerPixels;
  const uint8_t* fileData;
};

struct WorkerJob {
  uint32_t index;  // the record's number within its post (kim: the plane's slot)
  int32_t code;    // WorkerJobCode
  int32_t bandBegin;  // first row of the band
  int32_t bandEnd;    // end row of the band (exclusive)
  StretchJob stretch;
  BlendJob blend;
  KimPlaneJob kim;
};

using WorkerJobBody = void (*)(const WorkerJob& job);

// Number of workers, 1 to MAX_WORKERS (the platform probe, core/probes.h,
// sets it from the processor count and the player's settings).
extern uint8_t g_workerCount;
// Posts under way (with the workers or on the poster alone); 0 means idle.
extern std::atomic<int32_t> g_workersBusy;
inline bool WorkersIdle() { return g_workersBusy.load() == 0; }

// Source positions per output row and column, and four 16-bit weights per
// output column, filled by the poster of a stretch or scaling job.
extern uint32_t g_stretchRowMap[STRETCH_TABLE_SIZE];
extern uint32_t g_stretchColMap[STRETCH_TABLE_SIZE];
extern uint64_t g_stretchColWeights[STRETCH_TABLE_SIZE];
// Held by every user of the three tables from filling them to the end of
// its post, so that an image scaling and a frame stretch never share them.
extern std::mutex g_stretchTableLock;

// Row bodies that belong to the image scaling and kim decoding code; they
// register here. A job whose body is not registered does nothing.
extern WorkerJobBody g_scaleJob41Body;
extern WorkerJobBody g_kimPlaneJobBody;
// The image scaling body of job 41 (layer/scale.cpp), g_scaleJob41Body's
// value.
void RunScaleJob41(const WorkerJob& job);
// The kim plane body (layer/decode_kim.cpp), g_kimPlaneJobBody's value.
void RunKimPlaneJob(const WorkerJob& job);

// Starts the pool: g_workerCount - 1 threads that work beside the poster.
// 0, or -1 after a message box.
int32_t StartWorkerThreads();
// Wakes every worker, also one that never had a job, lets it end and joins
// it. Shutdown sets g_quit first; the pool can be started again afterwards.
void StopWorkerThreads();
// Workers of the started pool (its threads and the poster); 0 when stopped.
uint32_t RunningWorkerCount();

// Rows R x i / N up to R x (i + 1) / N of R rows make band i of N.
inline int32_t WorkerBandStart(int32_t rows, uint32_t worker, uint32_t workers) {
  return static_cast<int32_t>(static_cast<int64_t>(rows) * worker / workers);
}

// Runs job over rows 0..rows in bands on the workers and the caller and
// returns when all are done. Without running workers, for a single row or a
// small blend the caller runs the rows itself.
void PostWorkerJobs(const WorkerJob& job, int32_t rows);
// The same over rows firstRow..endRow (a stretch's rows inside its source).
void PostWorkerJobRows(const WorkerJob& job, int32_t firstRow, int32_t endRow);
// Sees each post of the two above as it is made, with its rows; null (the
// default) sees none. A benchmark notes a poster's job here to run the same
// rows another way.
extern void (*g_bandPostSeen)(const WorkerJob& job, int32_t firstRow, int32_t endRow);
// Runs jobs[0..count) side by side, each whole, record i with index i, and
// returns when all are done; the kim decoder posts its two planes so.
void PostWorkerJobsEach(const WorkerJob* jobs, uint32_t count);

// One job of a stack: its rows 0..rows are rows top..top + rows of the grid
// the stack shares (a compositor's destination rows).
struct StackedJob {
  WorkerJob job;
  int32_t top;
  int32_t rows;
};
// Runs jobs[0..count) in order over their rows of a shared grid, as one post:
// each band of the grid runs, one job after another, the rows every job has
// in it. For jobs whose grid row depends only on the jobs before it at the
// same grid row (blends into one destination), the result is that of posting
// each job in turn, with one hand-off instead of one per job.
void PostWorkerJobStack(const StackedJob* jobs, uint32_t count);

// Runs one job on the calling thread (what a worker does with its record).
void RunWorkerJob(const WorkerJob& job);
