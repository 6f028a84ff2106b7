import java.io.PrintStream;

// A tiny game for the launcher's tests and the demo client. Without options
// it prints a few lines and ends with 0. Options (unknown words, such as
// the usual game arguments, are ignored):
//   --print-args      every argument as "arg:<text>" on standard output
//   --print-env NAME  "env:NAME=<value>" or "env:NAME unset"
//   --console         "hello", "warn" on stderr, "abc\r\n", one byte 0xFF,
//                     "tail" without a line end
//   --burst N         N lines "line <i>" as fast as it can
//   --sleep SECONDS   sleeps before it ends
//   --tick MILLIS     while it sleeps, "tick <i>" every MILLIS milliseconds
//   --exit CODE       ends with that code
public final class TestGame {
    public static void main(String[] args) throws Exception {
        PrintStream out = new PrintStream(System.out, false, "UTF-8");
        boolean plain = true;
        int exit = 0;
        long sleepMs = 0;
        long tickMs = 0;
        for (int i = 0; i < args.length; i++) {
            switch (args[i]) {
                case "--print-args":
                    for (String a : args) out.print("arg:" + a + "\n");
                    plain = false;
                    break;
                case "--print-env": {
                    String name = args[++i];
                    String v = System.getenv(name);
                    out.print(v == null ? "env:" + name + " unset\n" : "env:" + name + "=" + v + "\n");
                    plain = false;
                    break;
                }
                case "--console":
                    out.print("hello\n");
                    out.flush();
                    System.err.print("warn\n");
                    System.err.flush();
                    out.print("abc\r\n");
                    out.flush();
                    System.out.write(0xFF);
                    System.out.write('\n');
                    System.out.flush();
                    out.print("tail");
                    plain = false;
                    break;
                case "--burst": {
                    int n = Integer.parseInt(args[++i]);
                    StringBuilder sb = new StringBuilder();
                    for (int k = 0; k < n; k++) sb.append("line ").append(k).append('\n');
                    out.print(sb);
                    plain = false;
                    break;
                }
                case "--sleep":
                    sleepMs = (long) (Double.parseDouble(args[++i]) * 1000);
                    break;
                case "--tick":
                    tickMs = Long.parseLong(args[++i]);
                    break;
                case "--exit":
                    exit = Integer.parseInt(args[++i]);
                    break;
                default:
                    break;
            }
        }
        if (plain) {
            out.print("Orvalis test game started\n");
            out.print("java " + System.getProperty("java.version") + "\n");
            out.print("the test game is done\n");
        }
        out.flush();
        if (sleepMs > 0 && tickMs > 0) {
            long end = System.currentTimeMillis() + sleepMs;
            for (int tick = 0; System.currentTimeMillis() < end; tick++) {
                out.print("tick " + tick + "\n");
                out.flush();
                Thread.sleep(tickMs);
            }
        } else if (sleepMs > 0) {
            Thread.sleep(sleepMs);
        }
        out.flush();
        System.exit(exit);
    }
}
