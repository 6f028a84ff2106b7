// A Java agent for the launcher's tests: prints "agent:<its argument>".
public final class TestAgent {
    public static void premain(String arg) {
        System.out.print("agent:" + arg + "\n");
        System.out.flush();
    }
}
