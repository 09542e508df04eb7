#include "app/DownloadRecord.h"

#include <algorithm>

namespace brondle {

namespace {

constexpr const char* kOtherDocumentLength = "The partial answer belongs to a document of another length.";

}  // namespace

int64_t TDownloadRecord::StoredFromStart() const {
  return !Stored.empty() && Stored.front().From == 0 ? Stored.front().To : 0;
}

int64_t TDownloadRecord::StoredBytes() const {
  int64_t total = 0;
  for (const TByteRange& range : Stored) total += range.To - range.From;
  return total;
}

void TDownloadRecord::AddStored(int64_t AFrom, int64_t ATo) {
  if (ATo <= AFrom) return;
  TByteRange joined{AFrom, ATo};
  std::vector<TByteRange> kept;
  kept.reserve(Stored.size() + 1);
  for (const TByteRange& range : Stored) {
    if (range.To < joined.From || range.From > joined.To) {
      kept.push_back(range);
    } else {
      joined.From = std::min(joined.From, range.From);
      joined.To = std::max(joined.To, range.To);
    }
  }
  kept.insert(std::upper_bound(kept.begin(), kept.end(), joined,
                               [](const TByteRange& A, const TByteRange& B) { return A.From < B.From; }),
              joined);
  Stored = std::move(kept);
}

void TDownloadRecord::BeginDocument(const TDocumentAnswer& AAnswer) {
  SourceURL = AAnswer.URL;
  Validator = AAnswer.Validator;
  Length = AAnswer.Length;
  Stored.clear();
}

TAnswerDecision DecideAnswer(const TDownloadRecord& ARecord, int64_t AAskedFrom, const TDocumentAnswer& AAnswer) {
  if (AAskedFrom <= 0 || AAnswer.StatusCode != 206) return {TAnswerAction::StartOver, {}};
  if (ARecord.Length >= 0 && AAnswer.CompleteLength >= 0 && AAnswer.CompleteLength != ARecord.Length) {
    return {TAnswerAction::Fail, kOtherDocumentLength};
  }
  return {TAnswerAction::Append, {}};
}

}  // namespace brondle
