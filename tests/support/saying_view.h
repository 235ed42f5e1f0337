#pragma once

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "vault/transfer.h"

namespace lumora::test {

struct Said {
    std::string text;
    std::string reason;
    bool question;
};

// Records what the user would read and the questions asked, and gives every
// question the same answer (No unless told).
class SayingView : public vault::TransferView {
public:
    std::vector<Said> said;
    std::vector<std::string> statuses;
    std::vector<std::string> localFiles;
    bool answer = false;

    void showLocal(const std::string&, const std::vector<std::string>&, const std::vector<std::string>& files) override
    {
        localFiles = files;
    }
    void showRemote(const std::string&, const std::vector<std::string>&, const std::vector<std::string>&) override {}
    void setStatus(const std::string& text) override { statuses.push_back(text); }
    void message(const std::string& text, vault::MessageIcon, const std::string&) override
    {
        said.push_back({text, {}, false});
    }
    void explain(const std::string& text, const std::string& reason, vault::MessageIcon, const std::string&) override
    {
        said.push_back({text, reason, false});
    }
    bool ask(const std::string& text, vault::MessageIcon, const std::string&) override
    {
        said.push_back({text, {}, true});
        return answer;
    }
    void busy(bool) override {}
    void transferring(bool) override {}
    void running(bool) override {}
    void progress(const vault::TransferProgress&) override {}

    std::vector<Said> messages() const
    {
        std::vector<Said> result;
        std::copy_if(said.begin(), said.end(), std::back_inserter(result), [](const Said& s) { return !s.question; });
        return result;
    }
};

} // namespace lumora::test
