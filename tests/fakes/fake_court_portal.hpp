#pragma once
// A loopback stand-in for the courts portal's search service: it answers a
// search with the SOAP body of the cases it is set to (those of the number
// asked for, or all of them for a party search) and counts the searches. The
// cases can be changed between runs.

#include <mutex>
#include <string>
#include <vector>

#include "fakes/fake_provider.hpp"

namespace qz::testing {

struct FakeCourtCase {
  std::string number;
  std::string court;
  std::vector<std::string> hearing_dates;
  std::vector<std::string> parties;
};

class FakeCourtPortal {
 public:
  FakeCourtPortal()
      : server_([this](const ProviderRequest& request) {
          std::lock_guard held(mutex_);
          ++searches_;
          ProviderAnswer answer =
              ProviderAnswer::json(status_, soap_body(request.body), status_ == 200 ? "OK" : "Internal Server Error");
          answer.headers = {"Content-Type: text/xml; charset=utf-8"};
          return answer;
        }) {}

  void set_cases(std::vector<FakeCourtCase> cases) {
    std::lock_guard held(mutex_);
    cases_ = std::move(cases);
  }
  void set_status(int status) {
    std::lock_guard held(mutex_);
    status_ = status;
  }
  [[nodiscard]] int searches() {
    std::lock_guard held(mutex_);
    return searches_;
  }
  [[nodiscard]] std::string url() const { return server_.url() + "/query.asmx"; }

 private:
  // A search by number answers the cases of that number; a search by party
  // answers them all.
  std::string soap_body(const std::string& request) const {
    std::string asked;
    if (const auto start = request.find("<numarDosar>"); start != std::string::npos) {
      const auto from = start + std::string_view("<numarDosar>").size();
      asked = request.substr(from, request.find("</numarDosar>", from) - from);
    }
    std::string body =
        R"(<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/">)"
        R"(<soap:Body><CautareDosareResponse><CautareDosareResult>)";
    for (const auto& c : cases_) {
      if (!asked.empty() && c.number != asked) continue;
      body += "<Dosar><numar>" + c.number + "</numar><institutie>" + c.court + "</institutie><parti>";
      for (const auto& party : c.parties) body += "<DosarParte><nume>" + party + "</nume></DosarParte>";
      body += "</parti><sedinte>";
      for (const auto& date : c.hearing_dates) body += "<DosarSedinta><data>" + date + "</data></DosarSedinta>";
      body += "</sedinte></Dosar>";
    }
    return body + "</CautareDosareResult></CautareDosareResponse></soap:Body></soap:Envelope>";
  }

  std::mutex mutex_;
  std::vector<FakeCourtCase> cases_;
  int status_ = 200;
  int searches_ = 0;
  FakeProvider server_;
};

}  // namespace qz::testing
