package demo.agent;

import java.lang.instrument.Instrumentation;

// A Java agent that only says it was loaded.
public final class Agent {
    public static void premain(String args, Instrumentation inst) {
        System.out.println("agent loaded: " + Agent.class.getProtectionDomain().getCodeSource().getLocation().getPath()
                + (args == null || args.isEmpty() ? "" : " " + args));
    }
}
