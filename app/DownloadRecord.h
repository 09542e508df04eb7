#pragma once

// What the stored bytes of a download are, and what an answer makes of them. The record is
// plain data; DecideAnswer is a pure function of it and an answer, so the rules of resuming
// can be read and tested as a table. The run that calls it does the storing and the asking.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/DocumentClient.h"

namespace brondle {

// The bytes [From, To) of the document.
struct TByteRange {
  int64_t From = 0;
  int64_t To = 0;
  bool operator==(const TByteRange&) const = default;
};

struct TDownloadRecord {
  std::string URL;        // the URL asked for
  std::string SourceURL;  // the URL the stored bytes came from, after any redirects
  std::string Validator;  // what a range request names in If-Range; empty: nothing can be resumed
  int64_t Length = -1;    // the whole document's length, -1 when not known
  // The ranges stored for sure, in order, none touching another. A download over one
  // connection has at most one, from 0.
  std::vector<TByteRange> Stored;
  // The target's file name where the answer chose it (a directory as target), so that the
  // next run into the same directory finds its download again; empty otherwise.
  std::string Name;

  // The bytes stored from the first on: where a single connection goes on.
  int64_t StoredFromStart() const;
  // The stored ranges' bytes in all.
  int64_t StoredBytes() const;
  // Marks [AFrom, ATo) stored, joining the ranges it touches.
  void AddStored(int64_t AFrom, int64_t ATo);
  // Whether a range request may continue these bytes.
  bool CanResume() const { return !Validator.empty() && StoredFromStart() > 0; }
  // The stored bytes belong to the document AAnswer begins; nothing is stored yet.
  void BeginDocument(const TDocumentAnswer& AAnswer);
  bool operator==(const TDownloadRecord&) const = default;
};

enum class TAnswerAction {
  Append,     // the body is the rest of the stored bytes' document
  StartOver,  // the body is a whole document: the stored bytes go
  Fail,       // the body fits neither: the attempt fails, and the stored bytes cannot be continued
};

struct TAnswerDecision {
  TAnswerAction Action = TAnswerAction::StartOver;
  std::string Reason;  // why, for Fail
  bool operator==(const TAnswerDecision&) const = default;
};

// The record as it is kept beside a partial file: lines of text, LF-ended, in this order:
//   tovlin partial download record 1   (2 where a name follows the length)
//   url <URL asked for>              (without its password, as are all URLs here)
//   source <URL the bytes came from>
//   validator <If-Range value>
//   length <whole length>
//   name <file name>                 (version 2 only: the name the answer chose)
//   stored <from> <to>        (none or more, in order, apart; each [from, to) on the disk)
//   end
// A value holds no control byte. The first line says whose the file is and in which version;
// "end" says it was written whole. A record without a name is written as version 1, which
// tovlin read before names were kept; both versions are read.
std::string RecordText(const TDownloadRecord& ARecord);

enum class TRecordRead {
  Read,        // the record, whole and sound
  Unreadable,  // tovlin's record, but cut, of another version or not sound: nothing can be taken from it
  NotOurs,     // not a record tovlin writes
};
TRecordRead ReadRecordText(std::string_view AText, TDownloadRecord& ARecord);

// Whether a record's URL, as it was written (without its password), names the URL given now.
bool SameDocumentURL(const std::string& ARecorded, const std::string& AGiven);
// AStored, a URL read from a record, with the password of AGiven put back where AStored asks
// the same user at the same origin (scheme, host and port); AStored as it is anywhere else.
std::string WithPasswordOf(const std::string& AStored, const std::string& AGiven);

// What to do with the 2xx answer AAnswer to a request for the bytes from AAskedFrom on (-1:
// the whole document), given what ARecord says is stored. A partial answer has already been
// checked by the client to start where it was asked to.
TAnswerDecision DecideAnswer(const TDownloadRecord& ARecord, int64_t AAskedFrom, const TDocumentAnswer& AAnswer);

}  // namespace brondle
