public final class BareJvm {
    // An empty program: the start-up cost of the JVM alone.
    public static void main(String[] args) { }
}
