#pragma once
// What the cloud and preset tests share: a loopback endpoint whose answers
// the test sets per request target, and the decoding of the url-encoded
// bodies it receives.
#include "../../support/LoopbackHttpServer.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace GUIWindowTest {

/// The body's pairs, percent-decoded, in order.
inline std::vector<std::pair<std::string, std::string>> decodeFormBody(const std::string& iBody)
{
    auto decode = [](const std::string& iText) {
        std::string out;
        for (size_t i = 0; i < iText.size(); ++i)
        {
            if (iText[i] == '%' && i + 2 < iText.size())
            {
                out += static_cast<char>(std::stoi(iText.substr(i + 1, 2), nullptr, 16));
                i += 2;
            }
            else
                out += iText[i] == '+' ? ' ' : iText[i];
        }
        return out;
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    size_t start = 0;
    while (start < iBody.size())
    {
        size_t end = iBody.find('&', start);
        if (end == std::string::npos)
            end = iBody.size();
        const std::string pair = iBody.substr(start, end - start);
        const size_t equals = pair.find('=');
        pairs.emplace_back(decode(pair.substr(0, equals)),
                           equals == std::string::npos ? std::string() : decode(pair.substr(equals + 1)));
        start = end + 1;
    }
    return pairs;
}

/// A loopback endpoint: each target gets its canned answer (404 without
/// one); a target listed in fHanging is accepted and never answered.
class cCannedEndpoint
{
public:
    cCannedEndpoint()
        : fServer(std::make_unique<PevrelTest::cLoopbackHttpServer>([this](const PevrelTest::sHttpExchange& iExchange) {
              std::lock_guard<std::mutex> hold(fLock);
              PevrelTest::sHttpAnswer answer;
              if (fHanging.count(iExchange.fTarget) != 0)
                  answer.fHang = true;
              else if (auto found = fAnswers.find(iExchange.fTarget); found != fAnswers.end())
                  answer.fBody = found->second;
              else
                  answer.fStatus = 404;
              return answer;
          }))
    {
    }
    void answer(const std::string& iTarget, const std::string& iBody)
    {
        std::lock_guard<std::mutex> hold(fLock);
        fAnswers[iTarget] = iBody;
    }
    void hang(const std::string& iTarget)
    {
        std::lock_guard<std::mutex> hold(fLock);
        fHanging[iTarget] = true;
    }
    std::string url(const std::string& iPath) const { return fServer->url(iPath); }
    std::vector<PevrelTest::sHttpExchange> exchanges() const { return fServer->exchanges(); }

private:
    std::mutex fLock;
    std::map<std::string, std::string> fAnswers;
    std::map<std::string, bool> fHanging;
    std::unique_ptr<PevrelTest::cLoopbackHttpServer> fServer;
};

} // namespace GUIWindowTest
