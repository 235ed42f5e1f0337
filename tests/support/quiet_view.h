#pragma once

#include <iostream>
#include <string>
#include <vector>

#include "vault/transfer.h"

namespace lumora::test {

// A transfer view for benchmarks: shows nothing, answers every question No (the
// local records stay), and counts the messages, printing each to standard error
// so that a failed run does not pass for a fast one.
class QuietTransferView : public vault::TransferView {
public:
    int messages = 0;

    void showLocal(const std::string&, const std::vector<std::string>&, const std::vector<std::string>&) override {}
    void showRemote(const std::string&, const std::vector<std::string>&, const std::vector<std::string>&) override {}
    void setStatus(const std::string&) override {}
    void message(const std::string& text, vault::MessageIcon, const std::string&) override
    {
        ++messages;
        std::cerr << "message: " << text << "\n";
    }
    bool ask(const std::string&, vault::MessageIcon, const std::string&) override { return false; }
    void busy(bool) override {}
    void transferring(bool) override {}
    void running(bool) override {}
    void progress(const vault::TransferProgress&) override {}
};

} // namespace lumora::test
