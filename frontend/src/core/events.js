// A small event bus: views talk through it instead of reaching into each other.

export function createBus() {
  const listeners = new Map();
  return {
    on(name, listener) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(listener);
      return () => listeners.get(name)?.delete(listener);
    },
    off(name, listener) {
      listeners.get(name)?.delete(listener);
    },
    emit(name, detail) {
      for (const listener of [...(listeners.get(name) || [])]) {
        try {
          listener(detail);
        } catch (err) {
          console.error(`Error en el oyente de "${name}":`, err);
        }
      }
    },
  };
}
