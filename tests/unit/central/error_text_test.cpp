// The one text a failed central answer becomes, and the texts of the central errors.
#include <gtest/gtest.h>

#include <string>

#include "base/http.hpp"
#include "central/door.hpp"
#include "central/error.hpp"

namespace {

using vtx::central::central_error_text;

// Covers the order in which a text is chosen from the body, the statuses with a text of their own,
// and the last resort built from the status line and the raw body.
TEST(CentralErrorText, PicksDetailThenMsgThenMessageThenStatus) {
    struct Case {
        int status;
        std::string_view body;
        std::string_view text;
    };
    // When detail is a list, the msg of its first entry is used; an empty list or an entry that is
    // no object lets message take over. A 405 gets the fixed text even over the detail "Method Not
    // Allowed", but a message such as "Use POST" wins over it. "Internal Server Error" is replaced
    // for status 502 and kept for 400. A message that is not a string counts as absent, so
    // {"message":5} ends in the last resort.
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
        // Every status in the table fits in 16 bits, so the cast loses nothing.
        EXPECT_EQ(central_error_text(static_cast<std::uint16_t>(c.status), c.body), c.text)
            << c.status << " " << c.body;
    }
}

TEST(CentralErrorText, ReadersTurnFailuresIntoTheirTexts) {
    // White space around the JSON is accepted, and a success status lets the parsed value through.
    vtx::http::Response ok{.status = 200, .body = " {\"a\":[1]} \n"};
    auto value = vtx::central::parse_central_json(ok);
    ASSERT_TRUE(value) << value.error().render();
    EXPECT_EQ((*value)["a"][0], 1);

    // A successful answer with no body is an error and not a null value. Only the start of its
    // text is compared, because the rest comes from the parser.
    vtx::http::Response empty{.status = 200, .body = ""};
    auto none = vtx::central::parse_central_json(empty);
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().render().starts_with("JSON invalido: ")) << none.error().render();

    // With a failure status the body is read for its error text, although it is valid JSON.
    vtx::http::Response refused{.status = 409, .body = R"({"detail":"Nick em uso"})"};
    EXPECT_EQ(vtx::central::parse_central_json(refused).error().render(), "Nick em uso");
}

// A network error puts the address and the source's text into its own, and also keeps the source
// as a separate cause. Callers can therefore show one line and still reach the original failure.
TEST(CentralErrorText, ErrorsKeepTheirSourceAsCause) {
    const vtx::Error source("Couldn't connect to server");
    const vtx::Error network = vtx::central::network_error("http://127.0.0.1:1/api/x", source);
    EXPECT_EQ(network.render(), "Falha de rede (http://127.0.0.1:1/api/x): Couldn't connect to server");
    EXPECT_TRUE(vtx::central::is_central_error(network, vtx::central::CentralErrorKind::Network));
    // This has to stop the test on null, since the next line dereferences the cause.
    ASSERT_NE(network.cause(), nullptr);
    EXPECT_EQ(network.cause()->render(), source.render());

    EXPECT_EQ(vtx::central::session_json_error("keyring", vtx::Error("eof")).render(),
              "JSON sessao (keyring) invalido: eof");
    EXPECT_EQ(vtx::central::session_expired_error().render(), "Sessao expirada. Faca login novamente.");
    EXPECT_EQ(vtx::central::keyring_error("sem servico").render(), "Keyring indisponivel: sem servico");
}

// Every kind's constructor: the kind the retries and callers read, the text the page shows, and
// whether another attempt may cure it.
TEST(CentralErrorText, EachKindHasItsTextAndItsRetryRule) {
    using vtx::central::CentralErrorKind;
    namespace c = vtx::central;
    // One short source for all rows, so each expected text shows where the constructor places it.
    const vtx::Error source("eof");
    // Whether an error is transient does not follow from its kind alone: message_error and
    // refusal_error both give Message, but the second is passed true and may be retried. Network
    // and response read failures are transient, while login, JSON, keyring and session file errors
    // are not. An empty prefix drops the address as well, so network_error then renders as the
    // bare source text.
    const struct {
        vtx::Error error;
        CentralErrorKind kind;
        std::string_view text;
        bool transient;
    } cases[] = {
        {c::message_error("Nick em uso"), CentralErrorKind::Message, "Nick em uso", false},
        {c::refusal_error("Refresh API HTTP 503: timeout", true), CentralErrorKind::Message,
         "Refresh API HTTP 503: timeout", true},
        {c::not_logged_in_error(), CentralErrorKind::NotLoggedIn, "Faca login.", false},
        {c::not_logged_in_error("Nao logado."), CentralErrorKind::NotLoggedIn, "Nao logado.", false},
        {c::session_expired_error(), CentralErrorKind::SessionExpired,
         "Sessao expirada. Faca login novamente.", false},
        {c::network_error("http://h/x", source), CentralErrorKind::Network, "Falha de rede (http://h/x): eof",
         true},
        {c::network_error("Falha de rede no retry", "http://h/x", source), CentralErrorKind::Network,
         "Falha de rede no retry (http://h/x): eof", true},
        {c::network_error("", "http://h/x", source), CentralErrorKind::Network, "eof", true},
        {c::response_read_error(source), CentralErrorKind::ResponseRead, "Falha ao ler resposta: eof", true},
        {c::response_read_error("Resposta invalida", source, 200), CentralErrorKind::ResponseRead,
         "Resposta invalida: eof", true},
        {c::json_error(source), CentralErrorKind::Json, "JSON invalido: eof", false},
        {c::auth_dir_error(source), CentralErrorKind::AuthDir, "Falha ao criar pasta auth: eof", false},
        {c::session_write_error(source), CentralErrorKind::SessionWrite, "Gravar session.json: eof", false},
        {c::keyring_error("sem servico"), CentralErrorKind::Keyring, "Keyring indisponivel: sem servico",
         false},
        {c::session_json_error("arquivo", source), CentralErrorKind::SessionJson,
         "JSON sessao (arquivo) invalido: eof", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.text));
        EXPECT_EQ(k.error.render(), k.text);
        // The kind is checked apart from the text because callers branch on it, and two rows of
        // one kind can read quite differently.
        EXPECT_TRUE(c::is_central_error(k.error, k.kind));
        EXPECT_EQ(c::is_transient(k.error), k.transient);
    }
    // An error rebuilt from its text as a plain vtx::Error loses its kind, and with it the retry.
    EXPECT_FALSE(c::is_transient(vtx::Error("Falha de rede (x): timeout")));  // the text alone is no kind
}

}  // namespace
