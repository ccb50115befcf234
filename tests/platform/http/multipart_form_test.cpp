/*
 * Checks which media types a form part may carry and the exact bytes a multipart form encodes to.
 * The boundary is read back from the encoded content type and used to build the expected body.
 */
#include "platform/http/multipart_form.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qz::http {
namespace {

TEST(MediaType, AcceptsTypesWithParametersAndRefusesTheRest) {
  for (const char* text : {"audio/webm", "audio/webm;codecs=opus", "Audio/OGG", "audio/mp4; codecs=\"mp4a.40.2\"",
                           "application/vnd.x+json ; a=b ; c=d"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(check_media_type(text).has_value());
  }
  // Each entry breaks one rule, such as a missing subtype, a parameter without name or value, or
  // an unclosed quote; the last would start a header line of its own inside the part.
  for (const char* text : {"", "audio", "audio/", "/webm", "audio/webm;", "audio/webm; codecs", "audio/webm; =x",
                           "audio/we bm", "audio/webm; a=\"open", " audio/webm", "audio/webm\r\nX: y"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(check_media_type(text).has_value());
  }
}

TEST(MultipartForm, WritesThePartsInOrderBetweenBoundariesNoPartHolds) {
  MultipartForm form(1);
  ASSERT_TRUE(form.add_file("file", "chunk.ogg", "audio/ogg", std::string("\x00\x01\r\n--", 6)).has_value());
  form.add_text("model", "m");
  // The refused part must leave no trace: the expected bytes below hold only file and model.
  EXPECT_FALSE(form.add_file("other", "x", "not a type", "b").has_value());
  const EncodedForm first = form.encode();
  const std::string boundary = first.content_type.substr(first.content_type.find('=') + 1);
  ASSERT_EQ(first.content_type, "multipart/form-data; boundary=" + boundary);
  EXPECT_EQ(first.bytes, "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"chunk.ogg\"" +
                             "\r\nContent-Type: audio/ogg\r\n\r\n" + std::string("\x00\x01\r\n--", 6) + "\r\n--" +
                             boundary + "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nm\r\n--" + boundary +
                             "--\r\n");

  // A part that holds the first boundary gets another one.
  MultipartForm clashing(1);
  // Both forms are constructed with 1, and this text is exactly the boundary the first one used.
  clashing.add_text("a", boundary);
  const EncodedForm second = clashing.encode();
  EXPECT_NE(second.content_type, first.content_type);
}

}  // namespace
}  // namespace qz::http
