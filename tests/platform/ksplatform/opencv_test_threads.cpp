// Under ThreadSanitizer OpenCV runs on the calling thread alone: its thread
// pool is not instrumented, so the tool cannot see it hand work over and
// reports every blob its workers read as raced.
#include <opencv2/core/utility.hpp>

#ifdef KS_TEST_TSAN
namespace {
const bool opencv_sequential = (cv::setNumThreads(0), true);
}  // namespace
#endif
