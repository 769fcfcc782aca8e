// A data-lost handler for tests: answers from its settings and records
// every loss it is asked about, as (cause, context).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

struct TDataLostRecorder {
    bool Continue = true;
    bool StopAsking = false;
    std::vector<std::pair<int32_t, std::string>> Asked;

    static void Handle(void* data, int32_t cause, std::string_view context, bool& stopAsking,
                       bool& continueOperation) {
        auto& self = *static_cast<TDataLostRecorder*>(data);
        self.Asked.emplace_back(cause, std::string(context));
        stopAsking = self.StopAsking;
        continueOperation = self.Continue;
    }
};

}  // namespace testing_support
