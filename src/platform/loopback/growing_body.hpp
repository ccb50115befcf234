#pragma once
// GrowingStringBody: a request body kept in a std::string that grows as the
// bytes arrive. Beast's string body reserves the whole announced length when
// the headers arrive, so a few requests announcing large bodies (and sending
// nothing) would claim that memory up front. A failed allocation ends the
// read with errc::not_enough_memory instead of throwing.
//
// Include only from the few translation units that use Beast.

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional/optional.hpp>
#include <boost/system/errc.hpp>

#include <cstdint>
#include <new>
#include <string>

namespace qz::loopback {

struct GrowingStringBody {
  using value_type = std::string;

  static std::uint64_t size(const value_type& body) { return body.size(); }

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>& /*header*/, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& /*length*/, boost::beast::error_code& error) {
      // The announced length is only a claim; the parser's body limit has
      // already refused lengths over it.
      error = {};
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& error) {
      std::size_t taken = 0;
      try {
        for (const auto buffer : boost::beast::buffers_range_ref(buffers)) {
          body_.append(static_cast<const char*>(buffer.data()), buffer.size());
          taken += buffer.size();
        }
      } catch (const std::bad_alloc&) {
        error = boost::system::errc::make_error_code(boost::system::errc::not_enough_memory);
        return taken;
      }
      error = {};
      return taken;
    }

    void finish(boost::beast::error_code& error) { error = {}; }

   private:
    value_type& body_;
  };
};

}  // namespace qz::loopback
