// The answers the fake service's route files share: a JSON body, and a refusal carrying its text
// in "detail" as the real service words it.
#pragma once

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "support/http_server.hpp"

namespace vtx::test {

inline TestResponse answer_json(const nlohmann::ordered_json& value, int status = 200) {
    return TestResponse::json(value.dump(), status);
}

inline TestResponse refusal(int status, std::string text) {
    return answer_json(nlohmann::ordered_json{{"detail", std::move(text)}}, status);
}

}  // namespace vtx::test
