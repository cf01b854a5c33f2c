# Sourced by the scripts that start the launcher already signed in (the desktop smoke run, the
# idle-CPU benchmark). Needs curl.
#
#   store_fake_session CENTRAL HOME   signs the fake central service's default account in and leaves
#                                     the session where the launcher keeps it when no credential
#                                     store takes it: HOME/.Vantorix/auth/session.json (0600 in a
#                                     0700 folder). Start the launcher with `no_credential_store`
#                                     in its environment so that it reads that file.
#   no_credential_store DIR           prints the environment setting that puts the session bus
#                                     (and with it the credential store) out of reach

store_fake_session() {
    mkdir -p -m 700 "$2/.Vantorix/auth"
    curl -sf -X POST -H 'Content-Type: application/json' \
        -d '{"email": "ana@vantorix.test", "password": "senha-da-ana"}' \
        "$1/api/auth/login" >"$2/.Vantorix/auth/session.json" || return 1
    chmod 600 "$2/.Vantorix/auth/session.json"
}

no_credential_store() {
    echo "DBUS_SESSION_BUS_ADDRESS=unix:path=$1/no-bus"
}
