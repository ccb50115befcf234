/*
 * Pins the debug text of an RPC error: quotes inside the message come out escaped, absent data
 * prints as None, and present data prints as Some around a JSON tree whose values are tagged by
 * kind.
 */
#include "agents/rpc/rpc_request_error.hpp"

namespace qz::agents {
namespace {

TEST(RpcRequestErrorTest, DebugForm) {
  using json::Array;
  using json::Object;
  using json::Value;
  EXPECT_EQ(debug_form(RpcRequestError{rpc_request_error::Rpc{-32601, "no \"such\" method", std::nullopt}}),
            R"(Rpc { code: -32601, message: "no \"such\" method", data: None })");
  EXPECT_EQ(debug_form(RpcRequestError{rpc_request_error::Rpc{
                1, "m", Value(Object{{"k", Array{1, -2, 1.5, nullptr, true, "s"}}})}}),
            R"(Rpc { code: 1, message: "m", data: Some(Object {"k": Array [Number(1), Number(-2), Number(1.5), Null, Bool(true), String("s")]}) })");
  EXPECT_EQ(debug_form(RpcRequestError{rpc_request_error::Closed{}}), "Closed");
}

}  // namespace
}  // namespace qz::agents
