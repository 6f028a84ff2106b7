package demo;

import demo.lib.Greeting;

// The demo client's game: prints what it was started with and ends.
public final class Main {
    public static void main(String[] args) {
        System.out.println(Greeting.text() + " (java " + System.getProperty("java.version") + ")");
        StringBuilder shown = new StringBuilder("args:");
        for (int i = 0; i < args.length; i++) {
            // The access token is the player's secret: it never goes to the console.
            shown.append(' ').append(i > 0 && args[i - 1].equals("--accessToken") ? "***" : args[i]);
        }
        System.out.println(shown);
        System.err.println("demo game: done");
    }
}
