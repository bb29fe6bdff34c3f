import "./style.css";
import { errorText, invoke } from "./bridge";

function element(id: string): HTMLElement {
  const found = document.getElementById(id);
  if (!found) throw new Error("The VelkorBot setup page is incomplete.");
  return found;
}

const status = element("status");
const addressView = element("address-view");

async function start(): Promise<void> {
  try {
    const address = await invoke<string>("console_address");
    addressView.textContent = address;
    await invoke<null>("expand_setup", { expanded: false, animate: false });
    document.documentElement.dataset.bridge = "ready";
  } catch (error) {
    document.documentElement.dataset.bridge = "failed";
    status.textContent = "Revisa la dirección y tu clave para continuar.";
    console.warn(errorText(error));
  }
}

void start();
