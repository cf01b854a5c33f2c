// The one text a failed central answer becomes, and the texts of the central errors.
#include <gtest/gtest.h>

#include <string>

#include "base/http.hpp"
#include "central/door.hpp"
#include "central/error.hpp"

namespace {

using vtx::central::central_error_text;

TEST(CentralErrorText, PicksDetailThenMsgThenMessageThenStatus) {
    struct Case {
        int status;
        std::string_view body;
        std::string_view text;
    };
    const Case cases[] = {
        {405, "<html>nope</html>", "Recurso indisponivel no servidor. Atualize a Central."},
        {405, R"({"detail":"Method Not Allowed"})", "Recurso indisponivel no servidor. Atualize a Central."},
        {405, R"({"other":1})", "Recurso indisponivel no servidor. Atualize a Central."},
        {405, R"({"message":"Use POST"})", "Use POST"},
        {502, R"({"detail":"Internal Server Error"})", "Erro no servidor. Tente novamente."},
        {400, R"({"detail":"Internal Server Error"})", "Internal Server Error"},
        {403, R"({"detail":"Sem permissao"})", "Sem permissao"},
        {422, R"({"detail":[{"loc":["body","email"],"msg":"email invalido"},{"msg":"second"}]})",
         "email invalido"},
        {422, R"({"detail":[],"message":"fallback"})", "fallback"},
        {422, R"({"detail":[1],"message":"fallback"})", "fallback"},
        {404, R"({"message":"Jogador nao encontrado"})", "Jogador nao encontrado"},
        {500, "boom", "HTTP 500 Internal Server Error: boom"},
        {401, "", "HTTP 401 Unauthorized: "},
        {400, R"(["detail"])", R"(HTTP 400 Bad Request: ["detail"])"},
        {599, R"({"message":5})", R"(HTTP 599 <unknown status code>: {"message":5})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(central_error_text(static_cast<std::uint16_t>(c.status), c.body), c.text)
            << c.status << " " << c.body;
    }
}

TEST(CentralErrorText, ReadersTurnFailuresIntoTheirTexts) {
    vtx::http::Response ok{.status = 200, .body = " {\"a\":[1]} \n"};
    auto value = vtx::central::parse_central_json(ok);
    ASSERT_TRUE(value) << value.error().render();
    EXPECT_EQ((*value)["a"][0], 1);

    vtx::http::Response empty{.status = 200, .body = ""};
    auto none = vtx::central::parse_central_json(empty);
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().render().starts_with("JSON invalido: ")) << none.error().render();

    vtx::http::Response refused{.status = 409, .body = R"({"detail":"Nick em uso"})"};
    EXPECT_EQ(vtx::central::parse_central_json(refused).error().render(), "Nick em uso");
}

TEST(CentralErrorText, ErrorsKeepTheirSourceAsCause) {
    const vtx::Error source("Couldn't connect to server");
    const vtx::Error network = vtx::central::network_error("http://127.0.0.1:1/api/x", source);
    EXPECT_EQ(network.render(), "Falha de rede (http://127.0.0.1:1/api/x): Couldn't connect to server");
    EXPECT_TRUE(vtx::central::is_central_error(network, vtx::central::CentralErrorKind::Network));
    ASSERT_NE(network.cause(), nullptr);
    EXPECT_EQ(network.cause()->render(), source.render());

    EXPECT_EQ(vtx::central::session_json_error("keyring", vtx::Error("eof")).render(),
              "JSON sessao (keyring) invalido: eof");
    EXPECT_EQ(vtx::central::session_expired_error().render(), "Sessao expirada. Faca login novamente.");
    EXPECT_EQ(vtx::central::keyring_error("sem servico").render(), "Keyring indisponivel: sem servico");
}

}  // namespace
