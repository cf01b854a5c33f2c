// A stand-in for the game in tests: started as the launcher starts the game, it reports how it was
// started and then does what stand-in.json in its working folder asks. The file is
//   {"stdout": ["<hex>", ...], "stderr": ["<hex>", ...], "exit": <code>, "hang": false, "child": false}
// where each line is given as the hex of its bytes and written followed by "\n"; "child" starts a
// second copy that hangs (its pid goes to stand-in-child.pid) and "hang" (or "child") never ends.
// With "await": "<name>" it waits, after those lines, until a file of that name appears in its
// folder and then writes the lines of "then_stdout" (lines that come while the game runs).
// The report, stand-in-report.json, is written whole before anything else happens.
import java.io.PrintStream;
import java.lang.management.ManagementFactory;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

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

    // Just enough JSON for the configuration: objects, arrays, strings without escapes, integers,
    // true, false and null.
    private static final class Reader {
        private final String text;
        private int at;

        Reader(String text) {
            this.text = text;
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
                int end = text.indexOf('"', at + 1);
                String s = text.substring(at + 1, end);
                at = end + 1;
                return s;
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

        private void skip() {
            while (at < text.length() && Character.isWhitespace(text.charAt(at))) {
                at++;
            }
        }
    }
}
