#include "app/PartAnswer.h"

#include <gtest/gtest.h>

#include <initializer_list>

using namespace brondle;

TEST(PartAnswer, OnlyA206OfTheRangeAndDocumentAskedFits) {
  struct Case {
    const char* Name;
    int32_t Status;
    std::initializer_list<const char*> Lines;
    TPartFit Want;
  };
  // The part asked for is bytes 1000-1999 of a document of 4000 with the tag "v1".
  const Case cases[] = {
      {"fits", 206, {"Content-Range: bytes 1000-1999/4000", "Content-Length: 1000", "ETag: \"v1\""}, TPartFit::Fits},
      {"no validator named", 206, {"Content-Range: bytes 1000-1999/4000", "Content-Length: 1000"}, TPartFit::Fits},
      {"shorter than asked", 206, {"Content-Range: bytes 1000-1499/4000", "ETag: \"v1\""}, TPartFit::Fits},
      {"a 200", 200, {"Content-Length: 4000", "ETag: \"v1\""}, TPartFit::WholeDocument},
      {"another start", 206, {"Content-Range: bytes 0-999/4000", "ETag: \"v1\""}, TPartFit::OtherRange},
      {"past the end asked", 206, {"Content-Range: bytes 1000-2999/4000", "ETag: \"v1\""}, TPartFit::OtherRange},
      {"length against range",
       206,
       {"Content-Range: bytes 1000-1999/4000", "Content-Length: 999"},
       TPartFit::OtherRange},
      {"no Content-Range", 206, {"Content-Length: 1000", "ETag: \"v1\""}, TPartFit::OtherRange},
      {"two Content-Ranges",
       206,
       {"Content-Range: bytes 1000-1999/4000", "Content-Range: bytes 1000-1999/4000"},
       TPartFit::OtherRange},
      {"several ranges", 206, {"Content-Type: multipart/byteranges; boundary=x"}, TPartFit::OtherRange},
      {"another 2xx", 204, {}, TPartFit::OtherRange},
      {"another length", 206, {"Content-Range: bytes 1000-1999/5000", "ETag: \"v1\""}, TPartFit::OtherDocument},
      {"length not told", 206, {"Content-Range: bytes 1000-1999/*", "ETag: \"v1\""}, TPartFit::OtherDocument},
      {"another tag", 206, {"Content-Range: bytes 1000-1999/4000", "ETag: \"v2\""}, TPartFit::OtherDocument},
      {"the tag made weak", 206, {"Content-Range: bytes 1000-1999/4000", "ETag: W/\"v1\""}, TPartFit::OtherDocument},
      {"a date instead of the tag",
       206,
       {"Content-Range: bytes 1000-1999/4000", "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT"},
       TPartFit::OtherDocument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TIdRequestHeaderInfo request;
    request.RangeStart = 1000;
    request.RangeEnd = 1999;
    request.IfRange = "\"v1\"";
    TIdResponseHeaderInfo response;
    for (const char* line : c.Lines) response.HeaderLines.Add(line);
    response.ParseHeaders();
    EXPECT_EQ(CheckPartAnswer(c.Status, request, response, "\"v1\"", 4000), c.Want);
  }
}

TEST(PartAnswer, ADateValidatorMustBeTheSameDate) {
  TIdRequestHeaderInfo request;
  request.RangeStart = 0;
  request.RangeEnd = 9;
  const char* date = "Mon, 01 Jan 2024 00:00:00 GMT";
  for (const char* sent : {"Mon, 01 Jan 2024 00:00:00 GMT", "Tue, 02 Jan 2024 00:00:00 GMT"}) {
    SCOPED_TRACE(sent);
    TIdResponseHeaderInfo response;
    response.HeaderLines.Add("Content-Range: bytes 0-9/10");
    response.HeaderLines.Add(std::string("Last-Modified: ") + sent);
    response.ParseHeaders();
    EXPECT_EQ(CheckPartAnswer(206, request, response, date, 10),
              std::string(sent) == date ? TPartFit::Fits : TPartFit::OtherDocument);
  }
}
