// The HTTP carriage as bytes: session headers, the hand-built request texts and the
// reading of responses (RdaHttpTunnel.h), without a socket.
#include <gtest/gtest.h>

#include "base/ByteIO.h"
#include "base/Exception.h"
#include "connection/RdaHttpTunnel.h"
#include "tests/base/RaisesWith.h"

namespace rda {
namespace {

using test::RaisesWith;

std::string Frame(const std::string& content) {
  std::string f;
  ByteWriter w(f);
  w.PutI32(static_cast<int32_t>(content.size()));
  w.PutBytes(content);
  return f;
}

TEST(SessionHeader, LoginAndSessionIdFormsHaveTheirBytes) {
  const std::string login = SessionHeader(0, "ABCDEFGHIJKLMNOPQ", "0123456789XY");
  ASSERT_EQ(login.size(), 34u);
  // Length, kind 1, id 0, user cut to 15, password cut to 10.
  EXPECT_EQ(login, std::string("\x22\x00\x01\x00\x00\x00\x00", 7) + "\x0F" + "ABCDEFGHIJKLMNO" +
                       "\x0A" + "0123456789");
  const std::string shortLogin = SessionHeader(0, "VORNA", "pw");
  EXPECT_EQ(shortLogin.substr(7), std::string("\x05VORNA", 6) + std::string(10, '\0') +
                                      std::string("\x02pw", 3) + std::string(8, '\0'));
  EXPECT_EQ(SessionHeader(0x01020304, "VORNA", "pw"), std::string("\x07\x00\x00\x04\x03\x02\x01", 7));

  std::string reply = std::string("\x07\x00\x00\xFE\xFF\xFF\x7F", 7) + "body";
  EXPECT_EQ(TakeSessionHeader(reply), 0x7FFFFFFE);
  EXPECT_EQ(reply, "body");
  // Too short for a header, or bytes that are not one: nothing is taken as an id.
  for (std::string bad : {std::string("\x07\x00\x00\x01\x00\x00", 6),
                          std::string("\x08\x00\x00\x01\x00\x00\x00", 7) + "body",
                          std::string("\x07\x00\x01\x01\x00\x00\x00", 7) + "body"}) {
    const std::string before = bad;
    EXPECT_TRUE(RaisesWith<Exception>([&] { TakeSessionHeader(bad); }, "Invalid Message"));
    EXPECT_EQ(bad, before);
  }
}

TEST(HttpRequests, FormsAreByteExact) {
  EXPECT_EQ(WinInetObjectPath("isapi/Rdahttp.dll", "127.0.0.1", 9406, 20),
            "/isapi/Rdahttp.dll/RDA?127.0.0.1&9406&20");
  EXPECT_EQ(ExtensionRequest("isapi/Rdahttp.dll", "127.0.0.1", 9406, "FRAME"),
            "POST /isapi/Rdahttp.dll/Rda?&127.0.0.1&9406 HTTP/1.0\r\n"
            "Accept: */*\r\n"
            "Accept-Language: en-us\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n"
            "User-Agent: Mozilla/4.0 \r\n"
            "Connection: Keep-Alive\r\n"
            "Content-Length: 5\r\n"
            "\r\n"
            "FRAME");
  const std::string head =
      "Accept: */*\r\nAccept-Language: en-us\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "User-Agent: Mozilla/4.0 \r\n";
  const std::string tail = "Connection: Keep-Alive\r\nContent-Length: 2\r\n\r\nFR";
  struct Case {
    bool haveAddress;
    std::string address;
    int port;
    std::string user, password;
    std::string expected;
  };
  const Case cases[] = {
      {true, "10.0.0.5", 9406, "", "",
       "POST http://10.0.0.5:9406/ HTTP/1.0\r\n" + head + "HOST: 10.0.0.5:9406\r\n" + tail},
      {true, "10.0.0.5", 0, "", "", "POST http://10.0.0.5:/ HTTP/1.0\r\n" + head + "HOST: 10.0.0.5\r\n" + tail},
      {false, "", 9406, "", "", "POST RDASHTTP / HTTP/1.0\r\n" + head + "Host: localhost\r\n" + tail},
      {true, "db", 1, "Aladdin", "open sesame",
       "POST http://db:1/ HTTP/1.0\r\n" + head + "HOST: db:1\r\n" +
           "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n" + tail},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ProxyRequest(c.haveAddress, c.address, c.port, c.user, c.password, "FR"), c.expected);
  // Nothing may end the request line early.
  EXPECT_THROW(ExtensionRequest("isapi/x.dll HTTP/1.0\r\nX: y", "h", 1, ""), Exception);
  EXPECT_THROW(ProxyRequest(true, "h\r\nInjected: 1", 1, "", "", ""), Exception);
}

TEST(HttpRequests, Base64Vectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xFF\x00\xFE", 3), "/wD+"}};
  for (const auto& [in, out] : vectors) EXPECT_EQ(Base64Encode(in), out);
}

// Feeds `bytes` in pieces of `piece` (0: at once); the answer bytes of every complete
// response, in order, and whether the last one ended.
struct Reading {
  std::vector<std::string> answers;
  std::vector<TRdaHttpResponseInfo> responses;
  std::string error;
};

Reading Read(const std::string& bytes, size_t piece, bool closeAtEnd) {
  TRdaHttpResponseReader reader;
  Reading r;
  std::string answer;
  try {
    for (size_t at = 0; at < bytes.size();) {
      const size_t n = piece == 0 ? bytes.size() : std::min(piece, bytes.size() - at);
      std::string_view in = std::string_view(bytes).substr(at, n);
      at += n;
      while (!in.empty()) {
        if (reader.Feed(in, answer) == TRdaHttpResponseReader::rrComplete) {
          r.answers.push_back(std::move(answer));
          answer.clear();
          r.responses.push_back(reader.Response());
        }
      }
    }
    if (closeAtEnd && reader.EndOfInput(answer) == TRdaHttpResponseReader::rrComplete) {
      r.answers.push_back(std::move(answer));
      r.responses.push_back(reader.Response());
    }
  } catch (const ERdaProtocolError& e) {
    r.error = e.what();
  }
  return r;
}

TEST(HttpResponseReader, ResponsesSplitAtEveryOffsetReadTheSame) {
  const std::string frames = Frame("first") + Frame(std::string("\x00\r\n\r\nerror", 10));
  const std::string bytes =
      "HTTP/1.1 100 Continue\r\n\r\n"
      "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\ncontent-length: " +
      std::to_string(frames.size()) + "\r\nContent:\r\n\r\n" + frames +
      "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 0\r\n\r\n"
      "HTTP/1.1 200 OK\nContent-Length: " + std::to_string(Frame("bare").size()) + "\n\n" +
      Frame("bare") +  // lines may end with LF alone
      "HTTP/1.0 200 OK\r\n\r\n" + Frame("until the end");
  for (size_t piece = 0; piece <= 40; ++piece) {
    const Reading r = Read(bytes, piece, true);
    ASSERT_EQ(r.error, "") << piece;
    ASSERT_EQ(r.answers, (std::vector<std::string>{frames, "", Frame("bare"), Frame("until the end")}))
        << piece;
    EXPECT_TRUE(r.responses[0].KeepAlive);
    EXPECT_FALSE(r.responses[0].ErrorPage);
    EXPECT_TRUE(r.responses[1].KeepAlive);
    EXPECT_TRUE(r.responses[2].KeepAlive);
    EXPECT_FALSE(r.responses[3].KeepAlive);  // no length: it ends with the connection
    EXPECT_EQ(r.responses[3].ContentLength, -1);
  }
}

TEST(HttpResponseReader, ErrorPagesAndAnswersAreToldApart) {
  struct Case {
    const char* name;
    std::string response;
    bool errorPage;
    std::string answer;
    std::string error;
  };
  auto ok = [](const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  const std::string sqlError = Frame("SQL logic error near \"x\": syntax error\r\n\r\n");
  const Case cases[] = {
      {"nginx 404", "HTTP/1.1 404 Not Found\r\nContent-Length: 22\r\n\r\n<html>not found</html>",
       true, "", ""},
      {"extension 502", "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 40\r\n\r\nError 502 Bad Gateway: 10061 refused\r\n\r\n",
       true, "", ""},
      {"old extension text at 200", ok("Error: cannot reach 10.0.0.1\r\n\r\n"), true, "", ""},
      {"refusal code at 200", ok("10061 cannot connect"), true, "", ""},
      {"frame saying error", ok(sqlError), false, sqlError, ""},
      {"frame of binary bytes", ok(Frame(std::string("\xFF\x00\r\n\r\nError", 10))), false,
       Frame(std::string("\xFF\x00\r\n\r\nError", 10)), ""},
      {"text without error", ok("Hello, world"), false, "", "Invalid block size (1819043144)!"},
      {"three bytes", ok("abc"), false, "abc", ""},
  };
  for (const Case& c : cases) {
    const Reading r = Read(c.response, 0, false);
    EXPECT_EQ(r.error, c.error) << c.name;
    if (!c.error.empty()) continue;
    ASSERT_EQ(r.responses.size(), 1u) << c.name;
    EXPECT_EQ(r.responses[0].ErrorPage, c.errorPage) << c.name;
    EXPECT_EQ(r.answers[0], c.answer) << c.name;
  }
  EXPECT_FALSE(IsErrorPageBody(sqlError));
  EXPECT_TRUE(IsErrorPageBody("Error 403 Forbidden: not allowed\r\n\r\n"));
  EXPECT_FALSE(IsErrorPageBody(""));
}

TEST(HttpResponseReader, MalformedResponsesEndWithAClearError) {
  struct Case {
    const char* name;
    std::string bytes;
    bool close;
    std::string error;
  };
  const Case cases[] = {
      {"not HTTP", "SSH-2.0-OpenSSH\r\n", false, "The answer of the web server is not an HTTP response"},
      {"huge header", "HTTP/1.1 200 OK\r\nX: " + std::string(20000, 'a'), false,
       "The HTTP response header is larger than 16384 bytes"},
      {"no header end", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n", true,
       "The connection was closed inside an HTTP response header"},
      {"lying length", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + Frame("abc"), true,
       "The connection was closed after 7 of the 100 bytes of an HTTP response body"},
      {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: 12x\r\n\r\n", false,
       "The HTTP response has an invalid Content-Length"},
      {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", false,
       "The HTTP response has an invalid Content-Length"},
      {"huge length", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", false,
       "The HTTP response has an invalid Content-Length"},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", false,
       "The HTTP response uses a transfer encoding that this client does not read"},
      {"no status", "HTTP/1.1 OK\r\n\r\n", false, "The HTTP response has no valid status line"},
      {"not version 1", "HTTP/2 200 OK\r\n\r\n", false, "The HTTP response has no valid status line"},
      {"header without a colon", "HTTP/1.1 200 OK\r\nContent-Length 4\r\n\r\n", false,
       "The HTTP response has a header line that does not read"},
      {"folded header", "HTTP/1.1 200 OK\r\nX-A: 1\r\n  continued\r\n\r\n", false,
       "The HTTP response has a header line that does not read"},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t{0}, size_t{1}, size_t{4096}}) {
      EXPECT_EQ(Read(c.bytes, piece, c.close).error, c.error) << c.name << " " << piece;
    }
  }
  // A body that never completes leaves the reader waiting, with nothing buffered
  // beyond what it was given; the connection bounds the wait.
  TRdaHttpResponseReader reader;
  std::string answer;
  std::string bytes = "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + Frame("abc");
  std::string_view in = bytes;
  EXPECT_EQ(reader.Feed(in, answer), TRdaHttpResponseReader::rrNeedMore);
  EXPECT_TRUE(reader.InProgress());
  EXPECT_EQ(answer, Frame("abc"));
}

}  // namespace
}  // namespace rda
