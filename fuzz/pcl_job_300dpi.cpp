// libFuzzer target: the whole-job target of pcl_job.cpp on a 300-dpi page.
// Fonts, raster and patterns are scaled by other ratios there, and the
// larger page leaves less of the memory pool, so buffers move and run out
// where at 200 dpi they do not.
#define MORVEX_FUZZ_DPI 300
#include "pcl_job.cpp"
