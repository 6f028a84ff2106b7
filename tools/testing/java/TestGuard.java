// The guard agent for the launcher's tests: prints "guard:<its argument>".
public final class TestGuard {
    public static void premain(String arg) {
        System.out.print("guard:" + (arg == null ? "" : arg) + "\n");
        System.out.flush();
    }
}
