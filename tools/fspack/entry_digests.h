// The packer's copy of a product archive that carries each file entry's
// SHA-256 in its directory record (zip/format/zip_format.h,
// kEntryDigestExtraId), so that setup can tell an installed file that
// already holds an entry's bytes without reading the entry. Everything else
// stays as it was, byte for byte: the entries' local headers and data, the
// other extra fields, the comments; a digest field already there is
// replaced. A Zip64 archive, or a record whose extra fields have no room
// left, is copied without digests (setup then replaces those files as
// always).
#pragma once

#include <string>

#include "platform/streams.h"

namespace fspack {

// Writes the archive at zip_path, with its entries' digests, to out. Raises
// EZipFault for an archive the reader refuses, and EReadError when it cannot
// be read.
void WriteWithEntryDigests(const std::string& zip_path, TStream& out);

}  // namespace fspack
