import "./frame/theme/index.css";
import { start } from "./frame/bootstrap";

const root = document.getElementById("root");
if (root) void start(root);
