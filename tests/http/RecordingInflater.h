#pragma once

#include <string>

#include "http/IdZLibCompressorBase.h"

namespace brondle::test {

// Records what the inflater is handed and replaces the stream by a marker text.
class RecordingInflater : public TIdZLibCompressorBase {
 public:
  using TIdZLibCompressorBase::TIdZLibCompressorBase;
  void DeflateStream(TStream&, TStream&, int) override {}
  void InflateStream(TStream& AStream, int) override {
    // Takes only what lies from the current position to the end, so bytes already skipped do not
    // appear.
    Seen.assign(static_cast<size_t>(AStream.Size() - AStream.Position()), '\0');
    AStream.ReadBuffer(Seen.data(), static_cast<int64_t>(Seen.size()));
    // Emptied first, so that the marker replaces the input.
    AStream.SetSize(0);
    AStream.WriteBuffer("inflated", 8);
  }
  void CompressStream(TStream&, TStream&, int) override {}
  void DecompressStream(TStream&, TStream&) override {}
  void CompressGZipStream(TStream&, TStream&, int) override {}
  void DecompressGZipStream(TStream&, TStream&) override {}
  std::string Seen;
};

}  // namespace brondle::test
