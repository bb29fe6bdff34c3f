// The native side injects __VELKOR_IPC__ at document start; pages reach it only through here.
interface NativeBridge {
  invoke(command: string, args?: unknown): Promise<unknown>;
  channel(callback: (message: unknown) => void): string;
}

declare global {
  interface Window {
    __VELKOR_IPC__?: NativeBridge;
    __VELKOR_NATIVE_VISIBLE?: boolean;
  }
}

function bridge(): NativeBridge {
  const native = window.__VELKOR_IPC__;
  if (!native) throw new Error("The native bridge is unavailable.");
  return native;
}

export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return bridge().invoke(command, args) as Promise<T>;
}

export function errorText(error: unknown): string {
  return typeof error === "string" ? error : error instanceof Error ? error.message : String(error);
}
