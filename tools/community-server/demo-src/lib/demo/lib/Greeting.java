package demo.lib;

// A class the game takes from its library, so that the class path is used.
public final class Greeting {
    public static String text() {
        return "демо-клиент запущен";
    }
}
