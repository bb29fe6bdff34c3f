import "./style.css";

const root = document.getElementById("consent");
if (root) root.textContent = "Control remoto";
