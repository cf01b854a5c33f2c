// A stand-in for the game in tests: started as the launcher starts the game, it reports how it was
// started and then does what stand-in.json in its working folder asks. The file is
//   {"stdout": ["<hex>", ...], "stderr": ["<hex>", ...], "exit": <code>, "hang": false, "child": false}
// where each line is given as the hex of its bytes and written followed by "\n"; "child" starts a
// second copy that hangs (its pid goes to stand-in-child.pid) and "hang" (or "child") never ends.
// With "await": "<name>" it waits, after those lines, until a file of that name appears in its
// folder and then writes the lines of "then_stdout" (lines that come while the game runs).
// The report, stand-in-report.json, is written whole before anything else happens.
//
// With "bridge" it plays, after its lines, the game's side of the launcher's bridge folder
// (.vtx-launcher in its working folder) instead of exiting, hanging or starting a child:
//   "bridge": {"answer": "restart" | "later" | null, "request_id": "<id>" | null,
//              "stubborn": false, "close_delay_ms": 0}
// Every 25 ms it reads .vtx-launcher/state.json (a missing or unreadable file is skipped). While that
// shows "available" true, "dismissed" false and a non-empty "update_key", and "answer" is set, it
// writes request.json once per update key: {"session", "update_key", "request_id", "action"} with
// the state's session and key, "request_id" (or "stand-in-" followed by the key when it is unset or
// empty) and the answer as the action, written to request.tmp and renamed. When the state shows
// "restart_requested" true it waits "close_delay_ms" and exits with 0, unless "stubborn" is true:
// then it keeps running. Each step goes to stand-in-bridge.log in its folder, one line each, in the
// order they happen:
//   start <pid>          the bridge began (each start of the game adds its own lines)
//   state <json>         a state unlike the last one seen: state.json's members but "updated_at"
//   request <json>       request.json as it was just written
//   close                the launcher asked it to close and it will
//   stay                 the launcher asked it to close and it will not (once each time it asks)
import java.io.PrintStream;
import java.lang.management.ManagementFactory;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;

public final class StandIn {
    public static void main(String[] args) throws Exception {
        if (args.length == 1 && args[0].equals("--hanging-child")) {
            hang();
        }
        Path dir = Paths.get("").toAbsolutePath();
        writeReport(dir, args);

        Map<String, Object> config = new LinkedHashMap<>();
        Path configFile = dir.resolve("stand-in.json");
        if (Files.exists(configFile)) {
            config = asObject(new Reader(Files.readString(configFile, StandardCharsets.UTF_8)).value());
        }
        writeLines(System.out, config.get("stdout"));
        writeLines(System.err, config.get("stderr"));
        if (config.get("await") instanceof String) {
            Path signal = dir.resolve((String) config.get("await"));
            while (!Files.exists(signal)) {
                Thread.sleep(10);
            }
            writeLines(System.out, config.get("then_stdout"));
        }
        if (config.get("bridge") instanceof Map) {
            bridge(dir, asObject(config.get("bridge")));
        }

        if (Boolean.TRUE.equals(config.get("child"))) {
            String java = ProcessHandle.current().info().command().orElse("java");
            Process child = new ProcessBuilder(java, "-cp", System.getProperty("java.class.path"), "StandIn",
                    "--hanging-child").inheritIO().start();
            Path tmp = dir.resolve("stand-in-child.pid.tmp");
            Files.writeString(tmp, Long.toString(child.pid()));
            Files.move(tmp, dir.resolve("stand-in-child.pid"), StandardCopyOption.ATOMIC_MOVE);
            hang();
        }
        if (Boolean.TRUE.equals(config.get("hang"))) {
            hang();
        }
        Object code = config.get("exit");
        System.exit(code instanceof Long ? (int) (long) (Long) code : 0);
    }

    private static void hang() throws InterruptedException {
        for (;;) {
            Thread.sleep(60_000);
        }
    }

    // Never returns: the game either exits when the launcher asks it to close or keeps running.
    private static void bridge(Path dir, Map<String, Object> settings) throws Exception {
        Path folder = dir.resolve(".vtx-launcher");
        Path log = dir.resolve("stand-in-bridge.log");
        Object answer = settings.get("answer");
        Object requestId = settings.get("request_id");
        boolean stubborn = Boolean.TRUE.equals(settings.get("stubborn"));
        Object closeDelay = settings.get("close_delay_ms");

        logLine(log, "start " + ProcessHandle.current().pid());
        Set<String> answeredKeys = new HashSet<>();
        String lastState = null;
        boolean stayed = false;
        for (;; Thread.sleep(25)) {
            Map<String, Object> state = readState(folder.resolve("state.json"));
            if (state == null) {
                continue;
            }
            state.remove("updated_at");  // it changes every second; the rest is what the game reacts to
            String shown = json(state);
            if (!shown.equals(lastState)) {
                logLine(log, "state " + shown);
                lastState = shown;
            }

            Object session = state.get("session");
            Object key = state.get("update_key");
            if (answer instanceof String && session instanceof String && key instanceof String
                    && !((String) key).isEmpty() && Boolean.TRUE.equals(state.get("available"))
                    && !Boolean.TRUE.equals(state.get("dismissed")) && !answeredKeys.contains(key)) {
                String id = requestId instanceof String && !((String) requestId).isEmpty()
                        ? (String) requestId
                        : "stand-in-" + key;
                Map<String, Object> request = new LinkedHashMap<>();
                request.put("session", session);
                request.put("update_key", key);
                request.put("request_id", id);
                request.put("action", answer);
                String text = json(request);
                try {
                    Path tmp = folder.resolve("request.tmp");
                    Files.writeString(tmp, text, StandardCharsets.UTF_8);
                    Files.move(tmp, folder.resolve("request.json"), StandardCopyOption.ATOMIC_MOVE,
                            StandardCopyOption.REPLACE_EXISTING);
                    answeredKeys.add((String) key);
                    logLine(log, "request " + text);
                } catch (java.io.IOException e) {
                    // Tried again at the next look.
                }
            }

            if (!Boolean.TRUE.equals(state.get("restart_requested"))) {
                stayed = false;
            } else if (!stubborn) {
                logLine(log, "close");
                if (closeDelay instanceof Long) {
                    Thread.sleep((Long) closeDelay);
                }
                System.exit(0);
            } else if (!stayed) {
                logLine(log, "stay");
                stayed = true;
            }
        }
    }

    // The state as the launcher last wrote it; null while the file is missing or not a whole object.
    private static Map<String, Object> readState(Path file) {
        try {
            Object value = new Reader(Files.readString(file, StandardCharsets.UTF_8)).whole();
            return value instanceof Map ? asObject(value) : null;
        } catch (java.io.IOException | RuntimeException e) {
            return null;
        }
    }

    // One whole line per write, so a reader never sees two lines mixed.
    private static void logLine(Path log, String line) throws java.io.IOException {
        Files.write(log, (line + "\n").getBytes(StandardCharsets.UTF_8), StandardOpenOption.CREATE,
                StandardOpenOption.APPEND);
    }

    private static void writeLines(PrintStream out, Object lines) {
        if (!(lines instanceof List)) {
            return;
        }
        for (Object line : (List<?>) lines) {
            String hex = (String) line;
            byte[] bytes = new byte[hex.length() / 2 + 1];
            for (int i = 0; i + 1 < hex.length(); i += 2) {
                bytes[i / 2] = (byte) Integer.parseInt(hex.substring(i, i + 2), 16);
            }
            bytes[bytes.length - 1] = '\n';
            out.write(bytes, 0, bytes.length);
        }
        out.flush();
    }

    private static void writeReport(Path dir, String[] args) throws Exception {
        StringBuilder sb = new StringBuilder("{");
        sb.append("\"args\":").append(array(List.of(args)));
        sb.append(",\"jvmArgs\":").append(array(ManagementFactory.getRuntimeMXBean().getInputArguments()));
        sb.append(",\"classPath\":").append(string(System.getProperty("java.class.path")));
        sb.append(",\"libraryPath\":").append(string(System.getProperty("java.library.path")));
        sb.append(",\"javaVersion\":").append(string(System.getProperty("java.version")));
        sb.append(",\"pid\":").append(ProcessHandle.current().pid());
        sb.append("}");
        Path tmp = dir.resolve("stand-in-report.json.tmp");
        Files.writeString(tmp, sb.toString(), StandardCharsets.UTF_8);
        Files.move(tmp, dir.resolve("stand-in-report.json"), StandardCopyOption.ATOMIC_MOVE);
    }

    // Compact JSON of what the reader gives: objects, arrays, strings, integers, booleans and null.
    private static String json(Object value) {
        if (value instanceof Map) {
            StringBuilder sb = new StringBuilder("{");
            for (Map.Entry<?, ?> member : ((Map<?, ?>) value).entrySet()) {
                sb.append(sb.length() == 1 ? "" : ",").append(string((String) member.getKey())).append(':');
                sb.append(json(member.getValue()));
            }
            return sb.append('}').toString();
        }
        if (value instanceof List) {
            StringBuilder sb = new StringBuilder("[");
            for (Object item : (List<?>) value) {
                sb.append(sb.length() == 1 ? "" : ",").append(json(item));
            }
            return sb.append(']').toString();
        }
        if (value instanceof String) {
            return string((String) value);
        }
        return String.valueOf(value);
    }

    private static String array(List<String> items) {
        StringBuilder sb = new StringBuilder("[");
        for (int i = 0; i < items.size(); i++) {
            sb.append(i == 0 ? "" : ",").append(string(items.get(i)));
        }
        return sb.append("]").toString();
    }

    private static String string(String text) {
        StringBuilder sb = new StringBuilder("\"");
        for (char c : (text == null ? "" : text).toCharArray()) {
            if (c == '"' || c == '\\') {
                sb.append('\\').append(c);
            } else if (c < 0x20) {
                sb.append(String.format("\\u%04x", (int) c));
            } else {
                sb.append(c);
            }
        }
        return sb.append('"').toString();
    }

    @SuppressWarnings("unchecked")
    private static Map<String, Object> asObject(Object value) {
        return value instanceof Map ? (Map<String, Object>) value : new LinkedHashMap<>();
    }

    // Just enough JSON for the configuration and the launcher's state: objects, arrays, strings,
    // integers, true, false and null. Anything else throws.
    private static final class Reader {
        private final String text;
        private int at;

        Reader(String text) {
            this.text = text;
        }

        // The value that makes up the whole text, white space around it allowed.
        Object whole() {
            Object value = value();
            skip();
            if (at != text.length()) {
                throw new IllegalArgumentException("text after the value");
            }
            return value;
        }

        Object value() {
            skip();
            char c = text.charAt(at);
            if (c == '{') {
                Map<String, Object> map = new LinkedHashMap<>();
                at++;
                skip();
                while (text.charAt(at) != '}') {
                    String key = (String) value();
                    skip();
                    at++; // ':'
                    map.put(key, value());
                    skip();
                    if (text.charAt(at) == ',') {
                        at++;
                        skip();
                    }
                }
                at++;
                return map;
            }
            if (c == '[') {
                List<Object> list = new ArrayList<>();
                at++;
                skip();
                while (text.charAt(at) != ']') {
                    list.add(value());
                    skip();
                    if (text.charAt(at) == ',') {
                        at++;
                        skip();
                    }
                }
                at++;
                return list;
            }
            if (c == '"') {
                return string();
            }
            for (String word : new String[] {"true", "false", "null"}) {
                if (text.startsWith(word, at)) {
                    at += word.length();
                    return word.equals("null") ? null : Boolean.valueOf(word);
                }
            }
            int start = at;
            while (at < text.length() && (text.charAt(at) == '-' || Character.isDigit(text.charAt(at)))) {
                at++;
            }
            return Long.parseLong(text.substring(start, at));
        }

        private String string() {
            StringBuilder sb = new StringBuilder();
            for (at++;;) {
                char c = text.charAt(at++);
                if (c == '"') {
                    return sb.toString();
                }
                if (c != '\\') {
                    sb.append(c);
                    continue;
                }
                char e = text.charAt(at++);
                switch (e) {
                    case 'b': sb.append('\b'); break;
                    case 'f': sb.append('\f'); break;
                    case 'n': sb.append('\n'); break;
                    case 'r': sb.append('\r'); break;
                    case 't': sb.append('\t'); break;
                    case 'u':
                        sb.append((char) Integer.parseInt(text.substring(at, at + 4), 16));
                        at += 4;
                        break;
                    default: sb.append(e);  // '"', '\\' and '/'
                }
            }
        }

        private void skip() {
            while (at < text.length() && Character.isWhitespace(text.charAt(at))) {
                at++;
            }
        }
    }
}
