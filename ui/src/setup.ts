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
  let failed = false;
  try {
    addressView.textContent = await invoke<string>("console_address");
  } catch (error) {
    failed = true;
    console.warn(errorText(error));
  }
  try {
    await invoke<null>("expand_setup", { expanded: false, animate: false });
  } catch (error) {
    failed = true;
    console.warn(errorText(error));
  }
  document.documentElement.dataset.bridge = failed ? "failed" : "ready";
  if (failed) status.textContent = "Revisa la dirección y tu clave para continuar.";
}

void start();
