package demo;

import demo.lib.Greeting;

// The demo client's game: prints what it was started with and ends.
public final class Main {
    public static void main(String[] args) {
        System.out.println(Greeting.text() + " (java " + System.getProperty("java.version") + ")");
        System.out.println("args: " + String.join(" ", args));
        System.err.println("demo game: done");
    }
}
