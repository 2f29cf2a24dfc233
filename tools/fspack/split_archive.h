// The product archive as setup extracts it fastest: each entry larger than
// kSplitAboveBytes deflated again in independent blocks of kBlockBytes, with
// its block table (zip/format/block_table.h), so that all of the
// extraction's threads inflate one large file; every other entry copied as
// it is compressed. The result is a standard zip archive that any unzip tool
// reads.
#pragma once

#include <cstdint>
#include <string>

#include "platform/streams.h"

namespace fspack {

// The block size, measured with the setup bench's 300 MB file under Wine on
// eight threads: 1, 2, 4 and 8 MB blocks installed it in 389, 385, 378 and
// 402 ms (medians of 7 turns; 4 MB against 2 MB again, 15 turns: 397 and
// 407 ms). Smaller blocks leave fewer threads idle at the end of a file but
// cost more in full flushes: 0.6 % of the compressed size at 1 MB, 0.13 %
// at 4 MB, against one stream.
constexpr uint32_t kBlockBytes = 4u << 20;
// Smaller entries would make two blocks at most; the threads' sharing of the
// other entries does as well for them.
constexpr uint64_t kSplitAboveBytes = 8u << 20;
// Sizes from here on need Zip64.
constexpr uint64_t kMaxClassicBytes = 0xFFFFFFFFu;

// True when the archive at zip_path has an entry to split and fits a classic
// (not Zip64) archive, with room to spare for the blocks' flushes; such an
// archive is then written to out as described above. Raises EZipFault for
// an archive or entry that cannot be read.
bool SplitLargeEntries(const std::string& zip_path, TStream& out);

}  // namespace fspack
