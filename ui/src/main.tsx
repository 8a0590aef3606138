import "./frame/theme/index.css";
import { start } from "./app/bootstrap";

const root = document.getElementById("root");
if (root) void start(root);
