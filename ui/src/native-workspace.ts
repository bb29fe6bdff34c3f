import "./native-workspace.css";

const root = document.getElementById("root");
if (root) root.textContent = "VelkorBot";
